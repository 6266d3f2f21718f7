/*
 * Takes a call recording from a path or base64 text to the centre by way of a `recordings` row.
 * Data from the page is first written to a new file and then passes the same checks as a path, so
 * both ways end in one insert with status `local` and a raised `sync_requested`. The upload pass
 * reads up to three such rows, sends each file and stores the answer; a row is no longer picked
 * once its status changes or its attempts reach six. The database mutex is held for single reads
 * and writes and let go before a request, so the pass works from rows read at its start.
 */
#include "sync/recordings/recordings.h"
#include "db/members.h"
#include "sync/recordings/detail/recordings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>

#include "centre/authorised.h"
#include "centre/workspace_state.h"
#include "core/calls.h"
#include "db/base64.h"
#include "db/clock.h"
#include "db/lead_view.h"
#include "db/ops.h"
#include "db/records.h"
#include "db/session.h"
#include "db/text.h"
#include "sync/detail/outbox.h"
#include "sync/sync.h"

namespace crm {

namespace {

namespace fs = std::filesystem;

const char* const kNotARecording =
    "This file is not a recording the centre can read (m4a, mp3, wav, ogg, opus, webm, aac, amr or 3gp).";
const char* const kTooLarge = "The recording is larger than 50 MB.";
// The extensions taken as they are; the centre reads m4a, mp3, wav, ogg, opus, webm, aac, amr
// and 3gp, of which mp4 and oga are other names.
const char* const kAudioTypes[] = {"m4a", "mp4", "aac", "mp3", "wav", "ogg", "oga", "amr", "3gp", "opus", "webm"};
// The longest base64 text a 50 MB recording can take, blanks aside.
constexpr size_t kMaxRecordingText = 69905071;

// The text after the last dot, in lower case, if that dot belongs to the file name: "x/Call.MP3"
// gives "mp3", while "a.b/call" gives "" because its dot comes before the last slash.
std::string extension_of(const std::string& name) {
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return lower_text(name.substr(dot + 1));
}

bool is_audio_type(const std::string& ext) {
  return std::find(std::begin(kAudioTypes), std::end(kAudioTypes), ext) != std::end(kAudioTypes);
}

// The extension a mime type stands for, or "" when it is not one of the audio types.
std::string extension_of_mime(const std::string& mime) {
  static const std::map<std::string, std::string> kByMime = {
      {"audio/mp4", "m4a"},   {"audio/m4a", "m4a"},   {"audio/x-m4a", "m4a"}, {"video/mp4", "mp4"},
      {"audio/mpeg", "mp3"},  {"audio/mp3", "mp3"},   {"audio/wav", "wav"},   {"audio/wave", "wav"},
      {"audio/x-wav", "wav"}, {"audio/ogg", "ogg"},   {"audio/aac", "aac"},   {"audio/amr", "amr"},
      {"audio/opus", "opus"}, {"audio/webm", "webm"}, {"video/webm", "webm"}, {"audio/3gpp", "3gp"},
      {"video/3gpp", "3gp"}};
  // Parameters after the semicolon are dropped before the lookup: "Audio/WebM; codecs=opus"
  // becomes "audio/webm" and gives "webm". Without a semicolon the whole text is used.
  std::string bare = lower_text(trim(mime.substr(0, mime.find(';'))));
  auto it = kByMime.find(bare);
  return it == kByMime.end() ? "" : it->second;
}

// What the page gets of a row. `review` may be absent from the row and is then answered as null;
// the other members must be there. The file's local path is left out.
json recording_answer(const json& row) {
  json review = row.contains("review") ? row["review"] : json(nullptr);
  return {{"id", row["id"]},
          {"created_at", row["created_at"]},
          {"status", row["status"]},
          {"duration_sec", row["duration_sec"]},
          {"call_id", row["call_id"]},
          {"review", review},
          {"transcript", row["transcript"]},
          {"error", row["error"]}};
}

// "call-{call}-{UTC time to the millisecond}.{ext}" in the folder, a private file.
std::string write_recording_file(const std::string& folder, int64_t call_id, const std::string& ext,
                                 const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw io_error_text(ec.value());
  // A name already taken (two recordings of a call within a millisecond) moves on by a
  // millisecond: a file is never opened over another, which a refused one would then remove.
  int64_t at_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  std::string path;
  int fd = -1;
  // The stamp is built afresh on each turn, so a step past 999 milliseconds also moves the
  // seconds: a taken name ending in "05-999" is followed by one ending in "06-000".
  for (;; ++at_ms) {
    const std::time_t seconds = static_cast<std::time_t>(at_ms / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &parts);
    char millis[8];
    std::snprintf(millis, sizeof millis, "-%03d", int(at_ms % 1000));
    path = folder + "/call-" + std::to_string(call_id) + "-" + stamp + millis + "." + ext;
    // O_EXCL makes the open fail when the name exists, even as a link, so the file is new and this
    // function may remove it on failure. Mode 0600 leaves it to its owner.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Only a taken name is tried again; any other error leaves the loop with `fd` below zero and
    // is thrown below.
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) throw io_error_text(errno);
  size_t written = 0;
  // One write may take fewer bytes than asked for, so the loop goes on from `written` until all
  // are out. A write interrupted by a signal is repeated from the same place.
  while (written < bytes.size()) {
    const ssize_t w = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (w < 0) {
      if (errno == EINTR) continue;
      // Kept before close and unlink, which may set errno themselves and hide the real cause.
      const int err = errno;
      ::close(fd);
      ::unlink(path.c_str());
      throw io_error_text(err);
    }
    written += size_t(w);
  }
  // Some file systems report a failed write only on close, so an error here also removes the file
  // and refuses the recording.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    throw io_error_text(err);
  }
  return path;
}

}  // namespace

std::string recordings_folder(const App& app) {
  // With no data folder set, the path is relative to the working directory: "./recordings".
  return (app.data_dir.empty() ? std::string(".") : app.data_dir) + "/recordings";
}

json list_recordings(App& app, const json& args) {
  // An absent limit means 50, and others are brought into 1 to 500: 0 becomes 1 and 9999 becomes
  // 500.
  const int64_t limit = std::clamp<int64_t>(arg_int(args, "limit").value_or(50), 1, 500);
  std::lock_guard<std::mutex> lock(app.db_mutex);
  std::vector<json> rows;
  if (const auto call = arg_int(args, "call_id"))
    rows = query_rows(app.db, "SELECT * FROM recordings WHERE call_id = ?1 ORDER BY created_at DESC, id DESC LIMIT ?2",
                      {*call, limit});
  else rows = query_rows(app.db, "SELECT * FROM recordings ORDER BY created_at DESC, id DESC LIMIT ?1", {limit});
  return json(std::move(rows));
}

// Checks the file first without the lock, then the call and the mode under it. Expected refusals
// are thrown before the insert, so a refused recording leaves no row.
json upload_recording(App& app, const json& args) {
  const std::optional<int64_t> call_id = arg_int(args, "call_id");
  if (!call_id) throw invalid_error("`call_id` is required.");
  const std::string path = required_text(args, "path");
  const int64_t duration = std::max<int64_t>(0, arg_int(args, "duration_sec").value_or(0));
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw invalid_error("The recording could not be found on this device.");
  // Only what lies in the recordings folder, by its real path: no link leads out of it.
  const fs::path real = fs::canonical(path, ec);
  // Both sides have their links resolved before they are compared, so a data folder reached
  // through a link still matches. The weak form also accepts a folder that doesn't exist.
  const fs::path folder = fs::weakly_canonical(recordings_folder(app), ec);
  // With the folder at /d/recordings, /d/recordings/a.mp3 gives "a.mp3", while /d/other/a.mp3
  // gives "../other/a.mp3", whose first part shows that it lies outside. A path that failed to
  // resolve is empty and is refused as well.
  const auto rel = real.lexically_relative(folder);
  if (real.empty() || folder.empty() || rel.empty() || *rel.begin() == "..")
    throw invalid_error("The recording must be in this workspace's recordings folder.");
  // The extension is that of the resolved file, not of a link that leads to it.
  if (!is_audio_type(extension_of(real.string()))) throw invalid_error(kNotARecording);
  // On an error file_size returns the largest value of its type, so a file whose size can't be
  // read is refused here too.
  if (fs::file_size(real, ec) > kMaxRecordingBytes) throw invalid_error(kTooLarge);
  json row;
  {
    // The call's existence, the mode and the insert share one hold of the lock, so neither can
    // change in between through code that takes the same mutex.
    std::lock_guard<std::mutex> lock(app.db_mutex);
    if (!query_optional_row(app.db, "SELECT id FROM calls WHERE id = ?1", {*call_id})) throw record_gone();
    if (current_workspace_mode(app) != "centre")
      throw invalid_error("Recordings are graded by your centre: sign in with your centre to send them.");
    row = in_transaction(app.db, [&] {
      const std::string now = now_iso();
      const int64_t id = insert_row(app.db, "recordings",
                                    {{"call_id", *call_id},
                                     {"local_path", real.string()},
                                     {"status", "local"},
                                     {"duration_sec", duration},
                                     {"attempts", 0},
                                     {"created_at", now},
                                     {"updated_at", now}});
      return query_row(app.db, "SELECT * FROM recordings WHERE id = ?1", {id});
    });
  }
  // Raised after the transaction has ended and the lock is released, so a cycle that answers it
  // can find the row.
  sync_requested = true;
  return recording_answer(row);
}

json upload_recording_data(App& app, const json& args) {
  const std::optional<int64_t> call_id = arg_int(args, "call_id");
  if (!call_id) throw invalid_error("`call_id` is required.");
  std::string data = text_or_empty(args, "data_base64");
  // Accepts a data URL as well as bare base64: in "data:audio/webm;base64,AAAA" the marker is 7
  // characters long, and what follows it, "AAAA", is kept.
  if (const size_t cut = data.find("base64,"); cut != std::string::npos) data = data.substr(cut + 7);
  // Refused by its length before anything is decoded.
  if (data.size() > kMaxRecordingText) throw invalid_error(kTooLarge);
  const std::optional<std::string> bytes = decode_base64(data);
  if (!bytes) throw invalid_error("The recording could not be read.");
  if (bytes->empty()) throw invalid_error("The recording is empty.");
  if (bytes->size() > kMaxRecordingBytes) throw invalid_error(kTooLarge);
  std::string ext = extension_of(trim(text_or_empty(args, "name")));
  // The name's extension wins when it is an accepted one; otherwise the mime type decides.
  // "voice.bin" sent as "audio/mpeg" is stored as mp3, and with an unknown mime type it is
  // refused.
  if (!is_audio_type(ext)) ext = extension_of_mime(text_or_empty(args, "mime"));
  if (ext.empty()) throw invalid_error(kNotARecording);

  // Written before the call and the mode are checked: those checks are made in upload_recording,
  // and the catch below removes the file when they refuse.
  const std::string path = write_recording_file(recordings_folder(app), *call_id, ext, *bytes);
  json forwarded = {{"call_id", *call_id}, {"path", path}, {"duration_sec", member_or_null(args, "duration_sec")}};
  try {
    return upload_recording(app, forwarded);
  } catch (...) {
    // A refused recording leaves no file behind.
    ::unlink(path.c_str());
    throw;
  }
}

std::vector<std::pair<std::string, std::string>> recording_upload_fields(const json& waiting,
                                                                         const std::string& call_key) {
  // The key and the length are sent even when the length is unknown, as "0"; the fields below are
  // left out when empty.
  std::vector<std::pair<std::string, std::string>> fields = {
      {"call_key", call_key},
      {"duration_sec", std::to_string(as_whole(member_or_null(waiting, "duration_sec")).value_or(0))}};
  if (const std::string started = text_or_empty(waiting, "started_at"); !started.empty())
    fields.emplace_back("started_at", normalise_time_text(started));
  if (const std::string lead = trim(text_or_empty(waiting, "lead_ext")); !lead.empty())
    fields.emplace_back("lead", lead);
  if (const std::string language = trim(text_or_empty(waiting, "language")); !language.empty())
    fields.emplace_back("language", language);
  return fields;
}

namespace {

// A step of the upload pass under the database lock; none when it went through, else Failed
// with the error text.
template <typename Fn>
std::optional<SyncFailure> under_lock(App& app, Fn&& fn) {
  // The mutex is not recursive, so `fn` must not call anything that locks it again, such as
  // list_recordings.
  return sync_step([&] {
    std::lock_guard<std::mutex> lock(app.db_mutex);
    fn();
  });
}

// The key the centre files a waiting recording under: its call's, else the one made for the
// same call earlier in this pass (`made_keys`), else a new one kept on the call, which then
// goes out with it.
std::optional<SyncFailure> recording_call_key(App& app, const json& r, std::map<int64_t, std::string>& made_keys,
                                              std::string& call_key) {
  call_key = trim(text_or_empty(r, "call_key"));
  // The rows were read once, before the first upload, so a second recording of the same call still
  // shows no key. If recordings 7 and 8 both belong to call 3, the key made for 7 is found here
  // for 8.
  if (const auto made = made_keys.find(as_whole(r["call_id"]).value_or(0)); call_key.empty() && made != made_keys.end())
    call_key = made->second;
  if (!call_key.empty()) return std::nullopt;
  call_key = new_uuid_v4();
  // Stored on the call before the request goes out, so a pass cut off by a lost connection uses
  // the same key next time.
  if (auto failure = under_lock(app, [&] {
        if (const std::optional<int64_t> call = as_whole(r["call_id"])) set_call_external_id(app.db, *call, call_key);
      }))
    return failure;
  made_keys[as_whole(r["call_id"]).value_or(0)] = call_key;
  return std::nullopt;
}

// Keeps what the centre answered to one upload (not 401): taken, the centre's id and status
// with call.finished; a 404 or an answer to retry, one more attempt; any other, failed.
std::optional<SyncFailure> store_upload_answer(App& app, const json& r, int64_t id, const CentreAnswer& answer) {
  const std::string now = now_iso();
  if (answer.ok()) {
    // An answer without a status text is stored as `uploaded`, which takes the row out of the
    // `local` queue.
    const json status = member_or_null(answer.data, "status");
    return under_lock(app, [&] {
      // The row and its event are written together: neither is kept if the other fails.
      in_transaction(app.db, [&] {
        execute_sql(app.db,
                    "UPDATE recordings SET server_id = ?1, status = ?2, error = NULL, updated_at = ?3 WHERE id = ?4",
                    {opt_param(arg_int(answer.data, "id")),
                     status.is_string() ? status.get<std::string>() : std::string("uploaded"), now, id});
        emit_event(app.db, "call.finished", "", "", as_whole(r["lead_id"]), std::nullopt, false,
                   {{"recording_id", id}});
      });
    });
  }
  // The status stays `local`, so a later pass tries again until the sixth counted attempt. The
  // pass's read then leaves the row out, still `local` and with its last error.
  if (answer.status == 404 || answer_class(answer) == AnswerClass::Retry)
    return under_lock(app, [&] {
      execute_sql(app.db, "UPDATE recordings SET attempts = attempts + 1, error = ?1, updated_at = ?2 WHERE id = ?3",
                  {centre_refusal_text(answer), now, id});
    });
  return under_lock(app, [&] {
    execute_sql(app.db, "UPDATE recordings SET status = 'failed', error = ?1, updated_at = ?2 WHERE id = ?3",
                {centre_refusal_text(answer), now, id});
  });
}

}  // namespace

std::optional<SyncFailure> upload_waiting_recordings(App& app) {
  std::vector<json> waiting;
  if (auto failure = under_lock(app, [&] {
        // Left joins keep a recording whose call or lead is gone; the joined columns are then null
        // and their fields are not sent. The lowest ids come first.
        waiting = query_rows(app.db,
                             "SELECT r.*, c.external_id AS call_key, c.started_at AS started_at, c.lead_id AS lead_id, "
                             "l.external_id AS lead_ext, l.language AS language FROM recordings r LEFT JOIN calls c ON "
                             "c.id = r.call_id LEFT JOIN leads l ON l.id = c.lead_id WHERE r.status = 'local' AND "
                             "r.attempts < 6 ORDER BY r.id LIMIT 3");
      }))
    return failure;

  std::map<int64_t, std::string> made_keys;
  for (const json& r : waiting) {
    const int64_t id = r["id"].get<int64_t>();
    const std::string path = text_or_empty(r, "local_path");
    std::error_code ec;
    // A missing file can't be sent by any later pass, so the row is closed as `failed` at once and
    // the pass goes on to the next one.
    if (path.empty() || !fs::is_regular_file(path, ec)) {
      if (auto failure = under_lock(app, [&] {
            execute_sql(
                app.db,
                "UPDATE recordings SET status = 'failed', error = 'The recording is no longer on this device.', "
                "updated_at = ?1 WHERE id = ?2",
                {now_iso(), id});
          }))
        return failure;
      continue;
    }
    std::string call_key;
    if (auto failure = recording_call_key(app, r, made_keys, call_key)) return failure;
    const std::optional<CentreAnswer> answer =
        upload_to_centre(app, std::nullopt, "/desk/recordings/", recording_upload_fields(r, call_key), path,
                         // The call's key is random and kept: with the row's id, one key per recording.
                         "crm-recording-" + call_key + "-" + int_text(id));
    // No answer ends the pass without counting an attempt, so time spent offline doesn't use up
    // the six tries.
    if (!answer) return SyncFailure::offline();
    // A key the centre no longer takes: the recording waits, untouched, for the next sign-in.
    if (answer->status == 401) return std::nullopt;
    if (auto failure = store_upload_answer(app, r, id, *answer)) return failure;
  }
  return std::nullopt;
}

}  // namespace crm
