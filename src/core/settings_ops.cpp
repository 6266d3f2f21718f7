#include "core/desk.h"

namespace crm {

void add_settings_arms(DeskArms& /*arms*/) {}

}  // namespace crm
