// The message relay's own pieces: the write-back of a relayed message, the keys and words
// it uses with the centre, and the writes of the two feeds. Each routine that takes a Db runs
// on the caller's connection with the lock held and pulling raised.
#pragma once
#include <map>
#include <optional>
#include <string>

#include "sync/detail/announce.h"
#include "sync/detail/requests.h"

namespace crm {

// The outcome of a relayed message: its external id (when given), its status through the
// messaging engine, its outbox row deleted and, unless it failed, its app activity queued
// for the centre. The caller holds the lock and runs it with pulling raised.
void store_sent_message(Db& db, const std::optional<std::string>& external_id, int64_t message_id,
                        const std::string& state, const std::optional<std::string>& error);

// The local state of a centre delivery word: sent, delivered, failed (also for skipped),
// unknown; any other word "sending".
std::string parse_message_status(const std::string& word);
// The subject of a new thread: the centre's display name, empty when no centre is known.
std::string default_thread_subject(App& app);
// "thread:{thread}:{message}" (message 0 when none).
std::string thread_message_key(int64_t thread_id, std::optional<int64_t> message_id);
// A random version-4 identifier as 36 lower-case characters.
std::string new_client_key();

// Thread id to the id of its last message (0 when not given) of a thread list.
std::map<int64_t, int64_t> latest_thread_messages(const json& threads);
// One lead_threads row as read.
struct LeadThread {
  int64_t lead_id = 0;
  int64_t thread_id = 0;
  int64_t contact_user_id = 0;
  int64_t last_message_id = 0;
};
// The family's new replies of one thread page stored, the thread's mark moved past every
// message of the page. Caller: the lock held, pulling raised.
void apply_thread_messages(Db& db, const LeadThread& thread, const json& messages, PullNews& news);
// One page of the desk message feed applied, its mark stored. Caller: as above.
void apply_desk_message_statuses(Db& db, int64_t mark, const json& entries, PullNews& news);

}  // namespace crm
