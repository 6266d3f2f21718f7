/*
 * Keeps, finds and deletes one secret per workspace and user id through libsecret's blocking
 * calls, and probes first whether that store opens without a prompt. The probe runs from session
 * bus to service name to default collection to unlocking, and stops at the first step that says
 * no. Storing, looking up and removing share one schema and one pair of attributes, which is how a
 * stored key is found again. Failures of these calls go to stderr through one helper and reach the
 * caller as false or as the failed flag.
 */
#include "centre/key_vault.h"

#include <libsecret/secret.h>

#include <iostream>

namespace crm {

namespace {

// The schema's name and attribute names are part of what a search matches, so changing one leaves
// the keys already stored unfindable. Both attributes are strings, hence the user ids turned to
// text below.
const SecretSchema* key_schema() {
  static const SecretSchema schema = {"org.orrinvale.crm.CentreKey",
                                      SECRET_SCHEMA_NONE,
                                      {{"workspace", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Answers whether the call went well; the error is reported once and freed.
bool settled(GError* error, const char* what) {
  // No error means success, so a lookup that finds nothing or a removal with nothing to remove
  // passes as well.
  if (!error) return true;
  std::cerr << "[crm] secret service: " << what << ": " << error->message << std::endl;
  g_error_free(error);
  return false;
}

// A locked collection that the service opens by itself (one kept without a password) is
// open; one that needs the person to type a password is not: the desk never waits on that.
bool unlocks_without_prompt(GDBusConnection* bus, SecretCollection* collection) {
  // The ^ao format reads a null-terminated array, so the closing nullptr is needed.
  const gchar* paths[] = {g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection)), nullptr};
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Unlock",
      g_variant_new("(^ao)", paths), G_VARIANT_TYPE("(aoo)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!answer) return settled(error, "unlock");
  GVariant* unlocked = nullptr;
  const gchar* prompt = nullptr;
  // @ao hands over a reference that must be released, while &o only borrows from the answer:
  // prompt has to be read before the answer is freed.
  g_variant_get(answer, "(@ao&o)", &unlocked, &prompt);
  // One path was asked for, so one path back with the prompt "/" (none needed) means open. Any
  // other prompt path means the person would have to act; it is not followed, and the answer is
  // false.
  const bool open = g_variant_n_children(unlocked) == 1 && g_strcmp0(prompt, "/") == 0;
  g_variant_unref(unlocked);
  g_variant_unref(answer);
  return open;
}

// Whether the Secret Service's name has an owner on the bus.
bool service_runs(GDBusConnection* bus) {
  GError* error = nullptr;
  GVariant* owned =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
  // A bus that fails to answer within the 3 seconds counts as no service, and is not reported.
  g_clear_error(&error);
  if (!owned) return false;
  gboolean has_owner = FALSE;
  g_variant_get(owned, "(b)", &has_owner);
  g_variant_unref(owned);
  return has_owner;
}

// An open default collection of the service.
bool default_collection_open(GDBusConnection* bus) {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!service) {
    settled(error, "open");
    return false;
  }
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  g_object_unref(service);
  // A null collection without an error means that no default collection exists, which is no fault
  // to report.
  if (!collection) {
    if (error) settled(error, "default collection");
    return false;
  }
  const bool open = !secret_collection_get_locked(collection) || unlocks_without_prompt(bus, collection);
  g_object_unref(collection);
  return open;
}

}  // namespace

bool key_vault_reachable() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    // A missing session bus is an ordinary case, so it is dropped without a message.
    g_clear_error(&error);
    return false;
  }
  // The desk outlives a session bus that goes away; it then keeps what it has in memory.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  // Only a service that already runs: activating one could wait for a daemon or a prompt.
  const bool open = service_runs(bus) && default_collection_open(bus);
  // The session connection is shared across the process: this gives back one reference and does
  // not close it for others.
  g_object_unref(bus);
  return open;
}

// A key stored under the same workspace and user replaces the earlier one. The label is only for
// people to read; searches go by the attributes.
bool vault_store_key(const std::string& workspace, int64_t user_id, const std::string& key) {
  GError* error = nullptr;
  const std::string user = std::to_string(user_id);
  const std::string label = "Orrinvale CRM centre key (user " + user + ")";
  secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), key.c_str(), nullptr, &error,
                             "workspace", workspace.c_str(), "user", user.c_str(), nullptr);
  return settled(error, "store");
}

VaultLookup vault_lookup_key(const std::string& workspace, int64_t user_id) {
  GError* error = nullptr;
  const std::string user = std::to_string(user_id);
  gchar* found = secret_password_lookup_sync(key_schema(), nullptr, &error, "workspace", workspace.c_str(), "user",
                                             user.c_str(), nullptr);
  VaultLookup out;
  // An error sets failed; no error and no text leaves both fields at their defaults, which means
  // no such secret.
  if (!settled(error, "lookup")) {
    out.failed = true;
  } else if (found) {
    out.key = std::string(found);
  }
  // secret_password_free wipes the buffer before releasing it. The result holds its own copy by
  // then.
  if (found) secret_password_free(found);
  return out;
}

bool vault_remove_key(const std::string& workspace, int64_t user_id) {
  GError* error = nullptr;
  const std::string user = std::to_string(user_id);
  secret_password_clear_sync(key_schema(), nullptr, &error, "workspace", workspace.c_str(), "user", user.c_str(),
                             nullptr);
  return settled(error, "remove");
}

// Leaving out the user attribute makes the search match every user's key under this workspace.
bool vault_remove_all(const std::string& workspace) {
  GError* error = nullptr;
  secret_password_clear_sync(key_schema(), nullptr, &error, "workspace", workspace.c_str(), nullptr);
  return settled(error, "remove all");
}

}  // namespace crm
