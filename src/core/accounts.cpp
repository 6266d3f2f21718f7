#include "core/desk.h"

namespace crm {

void add_account_arms(DeskArms& /*arms*/) {}

}  // namespace crm
