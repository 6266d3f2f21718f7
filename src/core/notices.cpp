#include "core/desk.h"

namespace crm {

void add_notice_arms(DeskArms& /*arms*/) {}

}  // namespace crm
