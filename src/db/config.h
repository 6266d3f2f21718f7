// Process configuration read from the environment. Safe to call from any thread.
#pragma once
#include <string>

namespace crm {

// The one password of every sample account: ORRINVALE_CRM_SAMPLE_PASSWORD when set and
// not empty, else "quillnest". The sample build and the sample sign-in list both read it
// here, so the accounts always sign in with what the list shows.
std::string sample_password();

}  // namespace crm
