/*
 * Reads the sample password afresh from the environment on each call, uncached.
 */
#include "db/config.h"

#include <cstdlib>

namespace crm {

std::string sample_password() {
  const char* configured = std::getenv("ORRINVALE_CRM_SAMPLE_PASSWORD");
  if (configured && *configured) return configured;
  return "quillnest";
}

}  // namespace crm
