// Call recordings handed to the centre for grading: listed, and queued for upload either
// from a file in the workspace's recordings folder or from data the page hands over.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "db/app.h"
#include "sync/announce.h"
#include "sync/requests.h"

namespace crm {

// At most 50 MB, and only the audio types the centre reads.
constexpr size_t kMaxRecordingBytes = 52428800;

json list_recordings(App& app, const json& args);
// A file inside the recordings folder, for an existing call, in centre mode: queued as a
// `local` recording, and a sync is asked for.
json upload_recording(App& app, const json& args);
// The data is written into the recordings folder first, then queued as above.
json upload_recording_data(App& app, const json& args);

// The text fields of one upload, in the order they are sent: the call's key, the length, and
// the call's start, the lead's centre id and its language when known. `waiting` is a row of
// the upload pass's read.
std::vector<std::pair<std::string, std::string>> recording_upload_fields(const json& waiting,
                                                                         const std::string& call_key);
// Up to three waiting recordings uploaded to the centre, oldest first, in a sync cycle.
std::optional<SyncFailure> upload_waiting_recordings(App& app);

// The centre's grade items, in order: each updates or adds its recording and, with a review,
// grades the call; the mark follows the highest `seq` and is stored after the last item.
// Inside a pulling transaction.
void apply_recording_grades(Db& db, const json& items, int64_t& mark, PullNews& news);

// The data folder's recordings folder.
std::string recordings_folder(const App& app);

}  // namespace crm
