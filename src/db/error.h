// The one failure value of the core: a text "code: message".
// Handlers throw ApiError; the router turns it into the answer's error text.
#pragma once
#include <stdexcept>
#include <string>

namespace crm {

struct ApiError : std::runtime_error {
  explicit ApiError(std::string text) : std::runtime_error(std::move(text)) {}
  std::string text() const { return what(); }
};

inline ApiError api_error(const std::string& code, const std::string& message) {
  return ApiError(code + ": " + message);
}
inline ApiError invalid_error(const std::string& message) { return api_error("invalid", message); }
inline ApiError internal_error(const std::string& description) { return api_error("error", description); }

inline const char* const kSignIn = "Sign in to continue.";
inline const char* const kLeadershipOnly = "Only the centre's leadership can do this.";
inline const char* const kRecordGone = "That record no longer exists.";
// A workspace file whose pages are damaged: said at start-up, when the file is refused untouched,
// and by any statement that meets such a page later.
inline const char* const kDamagedFile =
    "The workspace file crm.db is damaged. Restore a backup copy of it; the damaged file was left as it is.";
inline const char* const kDamagedWorkspace =
    "error: The workspace file crm.db is damaged. Close Orrinvale CRM and restore a backup copy of it.";
inline const char* const kPoisonedLock = "error: poisoned lock: another task failed inside";

inline ApiError unauthorized() { return api_error("unauthorized", kSignIn); }
inline ApiError forbidden() { return api_error("forbidden", kLeadershipOnly); }
inline ApiError record_gone() { return api_error("not_found", kRecordGone); }
inline ApiError unknown_operation(const std::string& op) {
  return api_error("not_found", "Unknown operation `" + op + "`.");
}

// "error: " and the operating system's description of errno.
ApiError io_error_text(int errnum);

}  // namespace crm
