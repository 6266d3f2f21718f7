// A stand-in for the desktop's settings portal on a private session bus: it answers the
// colour scheme with the first value and announces the second as a change on SIGUSR1.
// Usage: fake_portal <scheme at start> <scheme after a change> (0 none, 1 dark, 2 light)
#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

const char* const kIntrospection =
    "<node><interface name='org.freedesktop.portal.Settings'>"
    "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
    "</interface></node>";

guint32 g_scheme = 0;
guint32 g_changed_to = 0;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  g_variant_get(params, "(&s&s)", &ns, &key);
  if (!g_str_equal(ns, "org.freedesktop.appearance") || !g_str_equal(key, "color-scheme")) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "no such key");
    return;
  }
  GVariant* value = g_variant_new_uint32(g_scheme);
  // Read wraps the value once more, as the portal has always done.
  if (g_str_equal(method, "Read")) value = g_variant_new_variant(value);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

gboolean announce_change(gpointer bus) {
  g_scheme = g_changed_to;
  g_dbus_connection_emit_signal(
      G_DBUS_CONNECTION(bus), nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
      "SettingChanged",
      g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(g_changed_to)),
      nullptr);
  return G_SOURCE_REMOVE;
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  g_scheme = static_cast<guint32>(std::atoi(argv[1]));
  g_changed_to = static_cast<guint32>(std::atoi(argv[2]));
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 1;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
  g_bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE, on_name, nullptr,
                               nullptr, nullptr);
  g_unix_signal_add(SIGUSR1, announce_change, bus);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}
