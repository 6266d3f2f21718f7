#include "core/desk.h"

namespace crm {

void add_reset_arms(DeskArms& /*arms*/) {}

}  // namespace crm
