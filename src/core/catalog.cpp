#include "core/desk.h"

namespace crm {

void add_catalog_arms(DeskArms& /*arms*/) {}

}  // namespace crm
