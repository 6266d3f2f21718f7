#include "core/desk.h"

namespace crm {

void add_library_arms(DeskArms& /*arms*/) {}

}  // namespace crm
