// The desktop window on GTK 3 and WebKitGTK 4.1. The web view loads only the program's
// own scheme, answered from the embedded files; the page's crm calls arrive through a
// script-message handler with a reply and are settled later from the main loop.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <memory>

#include "shell/window.h"

namespace crm::shell {

namespace {

// What the GTK callbacks share, passed to them as their data pointer. The context is only pointed
// at, so it must stay alive as long as the window; the view belongs to the window.
struct Shell {
  const ShellContext* context = nullptr;
  PageCommand crm;
  WebKitWebView* view = nullptr;
};

// The scheme in lower case, or an empty string for a null or malformed address, so callers can
// compare without a null check. g_free accepts null.
std::string scheme_of(const char* uri) {
  gchar* scheme = uri ? g_uri_parse_scheme(uri) : nullptr;
  std::string s = scheme ? scheme : "";
  g_free(scheme);
  for (char& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}

bool is_own_page(const char* uri) { return scheme_of(uri) == kPageScheme; }

// Called by WebKit for each load on the program's scheme. A missing page still gets a full
// response, with the status and error text that serve_embedded_file chose.
void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  ServedFile answer = serve_embedded_file(shell->context->assets, webkit_uri_scheme_request_get_uri(request));
  // The body moves to the heap because WebKit may read the stream after this function returns. The
  // GBytes owns the string and deletes it when its last reference goes, so the file is not copied
  // again.
  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, answer.status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    // WebKit takes the content type through its own setter, besides the header list.
    if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(response, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Drops only this function's references; the request and the stream keep what they still need.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// One page call waiting for its answer. Settled on the main loop only; the GObjects it
// holds are released there, never on a worker.
class PendingReply {
 public:
  // Both arguments are borrowed from the signal and would be gone once the handler returns, so a
  // reference is taken on each.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* js)
      : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}

  // The answer is parsed as JSON data, not run as script. When no value comes of it the promise is
  // rejected instead, so the page is not left waiting.
  void resolve(const std::string& json_text) {
    if (!reply_) return;
    JSCValue* value = jsc_value_new_from_json(js_, json_text.c_str());
    if (value) {
      webkit_script_message_reply_return_value(reply_, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply_, "error: the answer could not be read");
    }
    release();
  }

  void reject(const std::string& error_text) {
    if (!reply_) return;
    webkit_script_message_reply_return_error_message(reply_, error_text.c_str());
    release();
  }

 private:
  // Clearing reply_ is what makes a second resolve or reject do nothing.
  void release() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(js_);
    reply_ = nullptr;
    js_ = nullptr;
  }
  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
};

// Checks the sender, turns the message into JSON text and hands it on with a way to answer. TRUE
// tells WebKit that the message is handled, although the reply usually comes later.
gboolean on_crm_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  // The view loads nothing but the program's scheme; this holds even if that ever slips.
  if (!is_own_page(webkit_web_view_get_uri(shell->view))) {
    webkit_script_message_reply_return_error_message(reply, "command crm only answers the program's own pages");
    return TRUE;
  }
  std::string call_text;  // empty when the message has no JSON form (undefined, a function)
  if (gchar* text = jsc_value_to_json(message, 0)) {
    call_text = text;
    g_free(text);
  }
  // Shared, because std::function needs copyable callables and both closures must act on the same
  // pending reply.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  shell->crm(call_text, PageReply{[pending](const std::string& t) { pending->resolve(t); },
                                  [pending](const std::string& e) { pending->reject(e); }});
  return TRUE;
}

void open_in_desktop_browser(const char* uri) {
  g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, nullptr, nullptr);
}

// Only the program's own scheme loads in the view. A link elsewhere goes to the desktop's
// browser; anything else (a dropped file, a redirect, a script's navigation) goes nowhere.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Response decisions are left to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string scheme = scheme_of(uri);
  // The null test guards g_str_equal, which must not be given null. These two addresses carry no
  // content from elsewhere, so frames that start on them may load.
  const bool inline_frame = uri && (g_str_equal(uri, "about:blank") || g_str_equal(uri, "about:srcdoc"));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (scheme == kPageScheme || inline_frame)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // From here on nothing loads in the view. A clicked https link is ignored here and then opened
  // outside; a clicked file: link is ignored and dropped, as its scheme is not followable. A new
  // window for the program's own scheme ends the same way.
  webkit_policy_decision_ignore(decision);
  const bool followable = scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
  // A request for a new window counts by itself; a navigation within the view needs a click or
  // another user gesture.
  const bool by_person = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                         webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                         webkit_navigation_action_is_user_gesture(action);
  if (followable && by_person) open_in_desktop_browser(uri);
  return TRUE;
}

// The desktop's light or dark preference, from the settings portal (1 means dark).
// Older portals wrap the value in one more variant.
void apply_color_scheme(GVariant* value) {
  // The extra reference lets the loop release v at each step while the caller's value stays
  // untouched. A doubly wrapped value takes two rounds to reach the number.
  GVariant* v = g_variant_ref(value);
  while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  // Another type is ignored, since reading it as uint32 would be an error. Of the numbers only 1
  // turns the dark theme on; 0 and 2 turn it off.
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32))
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", g_variant_get_uint32(v) == 1,
                 nullptr);
  g_variant_unref(v);
}

void on_scheme_read(GObject* bus, GAsyncResult* result, gpointer) {
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  if (!reply) return;  // no portal: GTK's own theme decides
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);  // the call checked the reply's type
  apply_color_scheme(value);
  g_variant_unref(value);
  g_variant_unref(reply);
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                        gpointer) {
  // g_variant_get needs a format that fits the value, so a signal of another shape is dropped
  // first.
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // The & forms borrow the strings from params; only value is a new reference to release.
  g_variant_get(params, "(&s&sv)", &ns, &key, &value);
  if (g_str_equal(ns, "org.freedesktop.appearance") && g_str_equal(key, "color-scheme")) apply_color_scheme(value);
  g_variant_unref(value);
}

// The subscription is made before the first read, so a change that comes between the two is not
// missed. The bus reference is kept, so the connection stays up for later signals.
void on_session_bus(GObject*, GAsyncResult* result, gpointer) {
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (!bus) return;
  g_dbus_connection_signal_subscribe(bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings",
                                     "SettingChanged", "/org/freedesktop/portal/desktop", "org.freedesktop.appearance",
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr, nullptr);
  // The reply must be of type (v) or the call fails, which on_scheme_read takes as no portal. The
  // wait ends after 3000 ms, and the window does not depend on it.
  g_dbus_connection_call(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                         "org.freedesktop.portal.Settings", "Read",
                         g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, on_scheme_read, nullptr);
}

void follow_desktop_color_scheme() {
  // Without a session bus there is no portal; do not let GIO try to launch one.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // The usual socket place when the variable is unset: with a runtime folder of /run/user/1000
  // this tests /run/user/1000/bus.
  gchar* socket = g_build_filename(g_get_user_runtime_dir(), "bus", nullptr);
  const bool have_bus = (address && *address) || g_file_test(socket, G_FILE_TEST_EXISTS);
  g_free(socket);
  if (have_bus) g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, nullptr);
}

// An empty variable counts as unset, and Wayland is named before X11. With WAYLAND_DISPLAY empty
// and DISPLAY at :0 the text ends in ":0"; x11 cannot be null there, because the first test has
// returned.
std::string display_failure() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland)) return "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
  return std::string("cannot open the display ") + (wayland && *wayland ? wayland : x11);
}

// Needs shell.context already set, as the identifier names the data and cache folders. The shell's
// address is also kept for serve_request, so the shell must outlive the web context.
WebKitWebContext* new_web_context(Shell& shell) {
  const std::string id(shell.context->config.identifier);
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr);
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  // A string copy, because the C calls need a terminating zero that a string_view does not
  // promise.
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(web, scheme.c_str(), serve_request, &shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  // Pages on a custom scheme are not treated as a secure context unless it is registered so; the
  // CORS entry lets requests to it go through the usual origin check, which the served
  // Access-Control-Allow-Origin header answers.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return web;
}

}  // namespace

// The C callback carries one pointer, so the task travels on the heap. The destroy function
// deletes it after its single run, or when the source is removed without running.
void post_to_ui(std::function<void()> task) {
  auto* t = new std::function<void()>(std::move(task));
  // Default priority instead of the lower idle one, so that answers do not wait behind redrawing.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      t, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Sets things up in a fixed order: names, GTK, web context, message handler, view, window, then
// the first load. The context must stay alive until this returns.
bool run_window(const ShellContext& context, PageCommand crm, std::string* error) {
  const WindowConfig& wc = context.config.window;
  const std::string title(wc.title);
  // The names are set before GTK starts, which takes the window's class from the program name.
  g_set_prgname(std::string(context.config.package_name).c_str());
  g_set_application_name(title.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    *error = display_failure();
    return false;
  }
  static Shell shell;  // the callbacks below refer to it until the process ends
  shell.context = &context;
  shell.crm = std::move(crm);

  WebKitWebContext* web = new_web_context(shell);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Connected before the handler is registered, so no message can arrive without a receiver.
  g_signal_connect(content, "script-message-with-reply-received::crm", G_CALLBACK(on_crm_message), &shell);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "crm", nullptr);
  shell.view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content, nullptr));
  // The view holds its own references to both from here on.
  g_object_unref(content);
  g_object_unref(web);
  // GDK wants channels from 0 to 1: a red of 247 becomes about 0.969.
  const GdkRGBA background{wc.background.red / 255.0, wc.background.green / 255.0, wc.background.blue / 255.0,
                           wc.background.alpha / 255.0};
  webkit_web_view_set_background_color(shell.view, &background);
  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_role(GTK_WINDOW(window), std::string(wc.label).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), wc.width, wc.height);
  // Only the minimum size is a hint; the window opens at the default size and cannot be shrunk
  // below 1120 by 700.
  GdkGeometry hints{};
  hints.min_width = wc.min_width;
  hints.min_height = wc.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (wc.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  // The pixbuf does not copy the pixels, so they must outlive it. Each row is 32 * 4 = 128 bytes,
  // which makes 4096 for the whole icon.
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(context.window_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSize,
                                             kWindowIconSize, kWindowIconSize * 4, nullptr, nullptr);
  gtk_window_set_icon(GTK_WINDOW(window), icon);
  g_object_unref(icon);
  // The window takes over the view's floating reference.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell.view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  follow_desktop_color_scheme();
  // Goes through on_decide_policy and serve_request like a later load, so both must be in place;
  // the bare root ends at /index.html.
  webkit_web_view_load_uri(shell.view, (std::string(kPageOrigin) + "/").c_str());
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(shell.view));
  // Blocks until the window's destroy signal calls gtk_main_quit.
  gtk_main();
  return true;
}

}  // namespace crm::shell

// The entry points the program looks up after loading this module.
extern "C" bool crm_shell_run_window(const crm::shell::ShellContext* context, crm::shell::PageCommand* crm,
                                     std::string* error) {
  // C linkage keeps the name plain, so it can be found by that name. The command is moved from,
  // leaving the caller's object without its callable.
  return crm::shell::run_window(*context, std::move(*crm), error);
}

// Takes the task by pointer and moves from it; the caller still owns the emptied object.
extern "C" void crm_shell_post_to_ui(std::function<void()>* task) { crm::shell::post_to_ui(std::move(*task)); }
