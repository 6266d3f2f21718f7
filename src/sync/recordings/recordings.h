// Call recordings handed to the centre for grading: listed, queued for upload either from a
// file in the workspace's recordings folder or from data the page hands over, uploaded and
// graded in the sync cycle. The operations take the database lock themselves; the cycle's
// steps take it for each read or write, never across a request.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "db/app.h"
#include "sync/sync.h"

namespace crm {

// At most 50 MB, and only the audio types the centre reads.
constexpr size_t kMaxRecordingBytes = 52428800;

json list_recordings(App& app, const json& args);
// A file inside the recordings folder, for an existing call, in centre mode: queued as a
// `local` recording, and a sync is asked for.
json upload_recording(App& app, const json& args);
// The data is written into the recordings folder first, then queued as above.
json upload_recording_data(App& app, const json& args);

// Up to three waiting recordings uploaded to the centre, oldest first, in a sync cycle.
std::optional<SyncFailure> upload_waiting_recordings(App& app);
// The centre's grades of uploaded recordings, a feed of the pull.
std::optional<SyncFailure> pull_recording_grades(App& app);

// The data folder's recordings folder.
std::string recordings_folder(const App& app);

}  // namespace crm
