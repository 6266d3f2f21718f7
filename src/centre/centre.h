// The centre's client: the address rules (address.h), one layer for every request
// (http.h), and acting in a person's name with the error texts (authorised.h).
#pragma once
#include "db/app.h"

namespace crm {

// centre.status's document, linked or not, from the workspace state alone.
json centre_status(App& app);

}  // namespace crm
