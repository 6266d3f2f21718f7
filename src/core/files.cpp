#include "core/desk.h"

namespace crm {

void add_file_arms(DeskArms& /*arms*/) {}

}  // namespace crm
