// The five messages operations: send, thread, conversations, outbox, stats.
#pragma once
#include "db/app.h"

namespace crm {

json send_message_op(OpContext& ctx, const json& args);
json message_thread_op(OpContext& ctx, const json& args);
json conversations_op(OpContext& ctx, const json& args);
json outbox_op(OpContext& ctx, const json& args);
json message_stats_op(OpContext& ctx, const json& args);

}  // namespace crm
