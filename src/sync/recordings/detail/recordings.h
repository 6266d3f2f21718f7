// The pieces of the recordings that the upload pass and the grades feed share with the tests:
// an upload's fields and the write of the centre's grades. Neither takes a lock.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "sync/detail/announce.h"

namespace crm {

// The text fields of one upload, in the order they are sent: the call's key, the length, and
// the call's start, the lead's centre id and its language when known. `waiting` is a row of
// the upload pass's read.
std::vector<std::pair<std::string, std::string>> recording_upload_fields(const json& waiting,
                                                                         const std::string& call_key);

// The centre's grade items, in order: each updates or adds its recording and, with a review,
// grades the call; the mark follows the highest `seq` and is stored after the last item.
// Inside a pulling transaction.
void apply_recording_grades(Db& db, const json& items, int64_t& mark, PullNews& news);

}  // namespace crm
