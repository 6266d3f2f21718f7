// The five messages operations: send, thread, conversations, outbox, stats.
#pragma once
#include "db/answer.h"
#include "db/app.h"

namespace crm {

json send_message_op(OpContext& ctx, const json& args);
json message_thread_op(OpContext& ctx, const json& args);
Answer conversations_op(OpContext& ctx, const json& args);
Answer outbox_op(OpContext& ctx, const json& args);
json message_stats_op(OpContext& ctx, const json& args);

}  // namespace crm
