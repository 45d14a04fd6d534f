#include "platform/gtk/gtk_app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/gtk/gtk_dialog.h"
#include "platform/gtk/gtk_tray.h"
#include "platform/gtk/gtk_window.h"
#include "platform/linux/single_instance.h"
#include "platform/linux/xdg_autostart.h"

namespace tolvey::platform::gtk {

namespace {

// GLib hands posted work to the main thread under locks of its own, which
// ThreadSanitizer cannot see; in that build the hand-over is stated to it.
#if defined(__SANITIZE_THREAD__)
void handed_over(void* work) { __tsan_release(work); }
void taken_over(void* work) { __tsan_acquire(work); }
#else
void handed_over(void*) {}
void taken_over(void*) {}
#endif

gboolean run_posted(gpointer data) {
  taken_over(data);
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
  taken_over(data);  // also when the work never ran
  delete static_cast<std::function<void()>*>(data);
}

// The local origin: only host "localhost", answered from the asset table.
void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  const std::string prefix = app->config().local_scheme + "://localhost/";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string_view where = (uri && std::string_view(uri).substr(0, prefix.size()) == prefix && path)
                               ? std::string_view(path)
                               : std::string_view();
  LocalResponse r = serve_local(app->config().assets, app->config().content_security_policy, where);

  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
  for (const auto& [name, value] : r.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  // WebKit checks module scripts of a custom scheme like cross-origin loads:
  // the origin allows itself, and only itself.
  std::string origin = prefix.substr(0, prefix.size() - 1);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean on_signal(gpointer data) {
  static_cast<GtkApp*>(data)->exit(0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void post_to_main_context(std::function<void()> fn) {
  auto* work = new std::function<void()>(std::move(fn));
  handed_over(work);
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, work, free_posted);
}

Result<std::unique_ptr<App>> build_app(AppConfig config) {
  auto app = std::make_unique<GtkApp>(std::move(config));
  auto primary = app->claim_instance();
  if (!primary) return std::move(primary).take_error();
  if (!*primary) return std::unique_ptr<App>();
  if (Status s = app->open_display(); !s) return std::move(s).take_error();
  return std::unique_ptr<App>(std::move(app));
}

GtkApp::GtkApp(AppConfig config) : App(std::move(config)), main_(std::this_thread::get_id()) {
  AppPaths paths = app_paths(this->config().identifier);
  std::filesystem::path autostart_dir = paths.autostart_dir.value_or("");
  set_autostart(std::make_unique<linux::XdgAutostart>(
      autostart_dir, this->config().identifier, this->config().product_name, paths.exe,
      this->config().autostart_args));
  set_paths(std::move(paths));
}

GtkApp::~GtkApp() {
  *alive_ = false;
  for (unsigned id : signal_sources_)
    if (id) g_source_remove(id);
  instance_.reset();
  if (context_) g_object_unref(context_);
}

Result<bool> GtkApp::claim_instance() {
  if (!paths().runtime_dir) return fail("No runtime folder for the single-instance guard.");
  SecondLaunch me;
  me.args = config().args;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd)) me.cwd = cwd;
  auto guard = linux::SingleInstance::claim(
      *paths().runtime_dir, config().identifier, me, [this](SecondLaunch launch) {
        post([this, launch = std::move(launch)] {
          if (config().on_second_launch) config().on_second_launch(*this, launch);
        });
      });
  if (!guard) return std::move(guard).take_error();
  if (!*guard) return false;
  instance_ = std::move(*guard);
  return true;
}

Status GtkApp::open_display() {
  // X11 only, also in a Wayland session (through XWayland): windows go back
  // where they were left, and a Wayland client may not place its windows.
  // Once a process: GDK keeps a copy of the text, which a second call drops.
  static const bool x11_only = (gdk_set_allowed_backends("x11"), true);
  (void)x11_only;
  if (!gtk_init_check(nullptr, nullptr)) return fail("There is no display to show windows on.");
  context_ = webkit_web_context_new();
  const char* scheme = config().local_scheme.c_str();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Secure (a secure context for its pages), local (no web page may load or
  // frame it) and CORS-enabled (its module scripts load with crossorigin).
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_local(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  webkit_web_context_register_uri_scheme(context_, scheme, serve_scheme, this, nullptr);
  signal_sources_[0] = g_unix_signal_add(SIGTERM, on_signal, this);
  signal_sources_[1] = g_unix_signal_add(SIGINT, on_signal, this);
  signal_sources_[2] = g_unix_signal_add(SIGHUP, on_signal, this);
  return {};
}

void GtkApp::post(std::function<void()> fn) {
  // Read on the main thread only, as the destructor writes it there.
  post_to_main_context([alive = alive_, fn = std::move(fn)] {
    if (*alive) fn();
  });
}

void GtkApp::run_loop() { gtk_main(); }

void GtkApp::quit_loop() {
  if (gtk_main_level() > 0) gtk_main_quit();
}

Result<std::unique_ptr<WebWindow>> GtkApp::make_window(const WindowOptions& options) {
  return GtkWebWindow::make(*this, options);
}

Result<std::unique_ptr<NativeTray>> GtkApp::make_tray(const TrayOptions& options) {
  return GtkTray::make(*this, options);
}

void GtkApp::open_dialog(const MessageDialog& dialog, DialogAnswer answer) {
  open_message_dialog(dialog, std::move(answer));
}

Status GtkApp::launch_url(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    g_clear_error(&error);
    return fail("No program opened the address.");
  }
  return {};
}

std::vector<Monitor> GtkApp::list_monitors() {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    double s = gdk_monitor_get_scale_factor(m);
    GdkRectangle g, w;
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &w);
    const char* model = gdk_monitor_get_model(m);
    Monitor mon{model ? model : "", {{g.x * s, g.y * s}, {g.width * s, g.height * s}},
                {{w.x * s, w.y * s}, {w.width * s, w.height * s}}, s};
    // The primary monitor first, as the window commands expect.
    if (m == primary) {
      out.insert(out.begin(), mon);
    } else {
      out.push_back(mon);
    }
  }
  return out;
}

void GtkApp::exec_again() {
  instance_.reset();  // the new copy takes the guard
  std::vector<char*> argv;
  for (const auto& a : config().args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::string exe = paths().exe.empty() ? "/proc/self/exe" : paths().exe.string();
  if (argv.size() > 1) execv(exe.c_str(), argv.data());
  std::fprintf(stderr, "Tolvey could not start again: %s\n", std::strerror(errno));
  std::fflush(stderr);
  _exit(1);
}

}  // namespace tolvey::platform::gtk
