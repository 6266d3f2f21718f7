#include "core/desk.h"

namespace crm {

void add_task_arms(DeskArms& /*arms*/) {}

}  // namespace crm
