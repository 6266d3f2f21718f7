/*
 * Keeps call recordings as files in one folder and as rows of the recordings table, and lists
 * those rows. A recording comes in either as base64 data, which is first written to a new file, or
 * as the path of a file already in the folder; both ways end in upload_recording, which does the
 * checks and inserts the row with status "local". The database lock is taken for the database work
 * and not while files are written or inspected. The file must exist before its row does, and a
 * file written here is removed again when its row is refused.
 */
#include "sync/recordings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>

#include "centre/workspace_state.h"
#include "db/base64.h"
#include "db/clock.h"
#include "db/lead_view.h"
#include "db/ops.h"
#include "db/text.h"
#include "sync/workspace.h"

namespace crm {

namespace {

namespace fs = std::filesystem;

const char* const kNotARecording =
    "This file is not a recording the centre can read (m4a, mp3, wav, ogg, opus, webm, aac, amr or 3gp).";
const char* const kTooLarge = "The recording is larger than 50 MB.";
// The message above names the same types, and the mime table below maps only to these; a new type
// has to be added in all three places.
const char* const kAudioTypes[] = {"m4a", "mp3", "wav", "ogg", "opus", "webm", "aac", "amr", "3gp"};

// The last dot counts only when it comes after the last slash: "rec/Call.M4A" gives "m4a", while
// "a.b/call" gives "".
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
      {"audio/mp4", "m4a"}, {"audio/m4a", "m4a"},   {"audio/x-m4a", "m4a"}, {"audio/mpeg", "mp3"},
      {"audio/mp3", "mp3"}, {"audio/wav", "wav"},   {"audio/x-wav", "wav"}, {"audio/wave", "wav"},
      {"audio/ogg", "ogg"}, {"audio/opus", "opus"}, {"audio/webm", "webm"}, {"audio/aac", "aac"},
      {"audio/amr", "amr"}, {"audio/3gpp", "3gp"}};
  // Parameters after a semicolon are dropped, so "audio/ogg; codecs=opus" is looked up as
  // "audio/ogg" and gives "ogg".
  std::string bare = lower_text(trim(mime.substr(0, mime.find(';'))));
  auto it = kByMime.find(bare);
  return it == kByMime.end() ? "" : it->second;
}

std::string text_arg(const json& args, const char* key) {
  const json* v = find_arg(args, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Picks the fields a caller gets to see; local_path stays out. The row may lack a review, but the
// other columns must be present.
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

// A fresh file in the folder named by the present time; never overwrites one.
std::string write_new_recording(const std::string& folder, const std::string& ext, const std::string& bytes) {
  // Makes one level only, so the parent must exist. A folder that is already there is the usual
  // case and no error.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throw io_error_text(errno);
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &parts);
  char millis[8];
  std::snprintf(millis, sizeof millis, "-%03d", int(ms));
  // The time is in UTC down to the millisecond, as in 20250102-030405-007; a second file of the
  // same millisecond gets "-2" before its extension.
  const std::string base = folder + "/" + stamp + millis;
  for (int n = 1;; ++n) {
    const std::string path = base + (n == 1 ? "" : "-" + std::to_string(n)) + "." + ext;
    // O_EXCL makes the check for an existing name and the creation one step, so two writers cannot
    // end up with the same file. Mode 0600 leaves it to this user alone.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw io_error_text(errno);
    }
    size_t written = 0;
    // One write may take fewer bytes than asked, so the loop goes on from where the last one
    // stopped; a signal before any byte was written just means another try.
    while (written < bytes.size()) {
      const ssize_t w = ::write(fd, bytes.data() + written, bytes.size() - written);
      if (w < 0) {
        if (errno == EINTR) continue;
        // Saved first, because close and unlink can change errno.
        const int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        throw io_error_text(err);
      }
      written += size_t(w);
    }
    // Some file systems report a failed write only at close, so the file counts as written only
    // once this succeeds.
    if (::close(fd) != 0) {
      const int err = errno;
      ::unlink(path.c_str());
      throw io_error_text(err);
    }
    return path;
  }
}

}  // namespace

std::string recordings_folder(const App& app) {
  // Without a data folder the path is relative, "./recordings", and follows the working directory
  // of the process.
  return (app.data_dir.empty() ? std::string(".") : app.data_dir) + "/recordings";
}

json list_recordings(App& app, const json& args) {
  // A missing limit means 50; 0 becomes 1 and 9999 becomes 500.
  const int64_t limit = std::clamp<int64_t>(arg_int(args, "limit").value_or(50), 1, 500);
  std::lock_guard<std::mutex> lock(app.db_mutex);
  std::vector<json> rows;
  // The newest come first in both queries, with the id deciding between rows of the same
  // created_at so that the order is stable.
  if (const auto call = arg_int(args, "call_id"))
    rows = query_rows(app.db, "SELECT * FROM recordings WHERE call_id = ?1 ORDER BY created_at DESC, id DESC LIMIT ?2",
                      {*call, limit});
  else rows = query_rows(app.db, "SELECT * FROM recordings ORDER BY created_at DESC, id DESC LIMIT ?1", {limit});
  return json(std::move(rows));
}

// Registers a file that already lies in the recordings folder; no audio is sent from here. The
// checks on the file run before the lock is taken, those on the call and the workspace under it.
json upload_recording(App& app, const json& args) {
  const std::optional<int64_t> call_id = arg_int(args, "call_id");
  if (!call_id) throw invalid_error("`call_id` is required.");
  const std::string path = required_text(args, "path");
  // A missing or negative duration is stored as 0.
  const int64_t duration = std::max<int64_t>(0, arg_int(args, "duration_sec").value_or(0));
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw invalid_error("The recording could not be found on this device.");
  // Only what lies in the recordings folder, by its real path: no link leads out of it.
  const fs::path real = fs::canonical(path, ec);
  // The weak form accepts a folder that does not exist yet, where canonical would report an error.
  const fs::path folder = fs::weakly_canonical(recordings_folder(app), ec);
  // Compared part by part, not as text: a file in "/data/recordings-old" gives a path starting
  // with "..", although its name begins like "/data/recordings". A path that could not be resolved
  // is empty and is refused too.
  const auto rel = real.lexically_relative(folder);
  if (real.empty() || folder.empty() || rel.empty() || *rel.begin() == "..")
    throw invalid_error("The recording must be in this workspace's recordings folder.");
  // The extension is taken from the resolved path, so for a link it is the target's name that
  // counts.
  if (!is_audio_type(extension_of(real.string()))) throw invalid_error(kNotARecording);
  // On an error file_size returns the largest possible value, so a file whose size cannot be read
  // is refused here as well.
  if (fs::file_size(real, ec) > kMaxRecordingBytes) throw invalid_error(kTooLarge);
  json row;
  {
    std::lock_guard<std::mutex> lock(app.db_mutex);
    // Checked under the same lock as the insert, so code that takes this lock cannot delete the
    // call in between.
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
      // Read back so that the answer also has the columns the insert does not set, such as
      // transcript and error.
      return query_row(app.db, "SELECT * FROM recordings WHERE id = ?1", {id});
    });
  }
  // Set after the transaction has ended, so the sync it asks for finds the row, and a refused
  // recording asks for none.
  sync_requested = true;
  return recording_answer(row);
}

json upload_recording_data(App& app, const json& args) {
  std::string data = text_arg(args, "data_base64");
  // Accepts a whole data URL: "data:audio/ogg;base64,T2dn" is cut to "T2dn". A comma is not a
  // base64 character, so plain data is never cut by mistake.
  if (const size_t cut = data.find("base64,"); cut != std::string::npos) data = data.substr(cut + 7);
  const std::optional<std::string> bytes = decode_base64(data);
  if (!bytes) throw invalid_error("The recording could not be read.");
  if (bytes->empty()) throw invalid_error("The recording is empty.");
  // Checked before the write, so that data over the limit never reaches the disk.
  if (bytes->size() > kMaxRecordingBytes) throw invalid_error(kTooLarge);
  std::string ext = extension_of(text_arg(args, "name"));
  // The file name decides first; the mime type is asked only when the name has no known audio
  // extension.
  if (!is_audio_type(ext)) ext = extension_of_mime(text_arg(args, "mime"));
  if (ext.empty()) throw invalid_error(kNotARecording);

  const std::string path = write_new_recording(recordings_folder(app), ext, *bytes);
  json forwarded = args.is_object() ? args : json::object();
  forwarded.erase("data_base64");
  // Replaces a path the caller may have sent, so the row points to the file just written. The
  // other arguments, such as call_id and duration_sec, are checked in upload_recording.
  forwarded["path"] = path;
  try {
    return upload_recording(app, forwarded);
  } catch (...) {
    // A refused recording leaves no file behind.
    ::unlink(path.c_str());
    // Passes the original error on, so the caller sees the reason upload_recording gave.
    throw;
  }
}

// The upload queue arrives with the grading of recordings; until then recordings wait.
std::optional<SyncFailure> upload_waiting_recordings(App& /*app*/) { return std::nullopt; }

}  // namespace crm
