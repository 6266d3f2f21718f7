#include "core/desk.h"

namespace crm {

void add_lead_arms(DeskArms& /*arms*/) {}

}  // namespace crm
