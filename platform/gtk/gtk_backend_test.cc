// The GTK backend opens the X display also in a Wayland session: a stand-in
// Wayland compositor that GDK would use is named (WAYLAND_DISPLAY, with
// GDK_BACKEND unset), and the app still comes up on the test's X server.
// Alone in its program: a process opens its display once.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>
#include <wayland-server.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/gtk/gtk_app.h"
#include "xdg-shell-server-protocol.h"

namespace tolvey::platform::gtk {
namespace {

namespace fs = std::filesystem;

// The backend of a display by its class ("GdkX11Display", "GdkWaylandDisplay").
std::string backend_of(GdkDisplay* display) { return display ? G_OBJECT_TYPE_NAME(display) : "none"; }

// A compositor with only what GDK asks for before it takes a Wayland
// display (a compositor, shared memory, the window shell), listening in
// the runtime folder on a thread of its own. It draws nothing and answers
// nothing: every request is taken and dropped, so a client that went the
// Wayland way runs on (and the test fails on its display's kind).
class StandInCompositor {
 public:
  explicit StandInCompositor(const char* name) {
    wl_display_init_shm(display_);
    offer(&wl_compositor_interface, 4);
    offer(&xdg_wm_base_interface, 1);
    listening_ = wl_display_add_socket(display_, name) == 0;
    if (listening_) thread_ = std::thread([this] { wl_display_run(display_); });
  }
  ~StandInCompositor() {
    if (thread_.joinable()) {
      wl_display_terminate(display_);
      thread_.join();
    }
    wl_display_destroy(display_);
  }
  bool listening() const { return listening_; }

 private:
  void offer(const wl_interface* interface, int version) {
    wl_global_create(display_, interface, version, const_cast<wl_interface*>(interface), bind);
  }
  static void bind(wl_client* client, void* interface, std::uint32_t version, std::uint32_t id) {
    make(client, static_cast<const wl_interface*>(interface), static_cast<int>(version), id);
  }
  static void make(wl_client* client, const wl_interface* interface, int version, std::uint32_t id) {
    wl_resource* r = wl_resource_create(client, interface, version, id);
    if (!r) return wl_client_post_no_memory(client);
    wl_resource_set_dispatcher(r, take, nullptr, nullptr, nullptr);
  }
  // Makes the objects a request asks for; ends the object on its destroy
  // or release.
  static int take(const void*, void* target, std::uint32_t, const wl_message* message, wl_argument* args) {
    auto* self = static_cast<wl_resource*>(target);
    wl_client* client = wl_resource_get_client(self);
    int arg = 0;
    for (const char* c = message->signature; *c; ++c) {
      if (*c == '?' || (*c >= '0' && *c <= '9')) continue;
      if (*c == 'n' && message->types[arg])
        make(client, message->types[arg], wl_resource_get_version(self), args[arg].n);
      ++arg;
    }
    const std::string_view request = message->name;
    if (request == "destroy" || request == "release") wl_resource_destroy(self);
    return 0;
  }

  wl_display* display_ = wl_display_create();
  bool listening_ = false;
  std::thread thread_;
};

TEST(GtkBackendTest, OpensTheXDisplayWhereWaylandIsOffered) {
  char t[] = "/tmp/tgtk-backend-XXXXXX";
  const fs::path runtime = mkdtemp(t);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("WAYLAND_DISPLAY", "wayland-test", 1);
  unsetenv("GDK_BACKEND");
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  StandInCompositor compositor("wayland-test");
  ASSERT_TRUE(compositor.listening());

  // Left to itself, GDK would take the Wayland display.
  GdkDisplay* offered = gdk_display_open(nullptr);
  ASSERT_EQ(backend_of(offered), "GdkWaylandDisplay") << "GDK does not take the stand-in compositor";
  gdk_display_close(offered);
  ASSERT_EQ(gdk_display_get_default(), nullptr);

  AppConfig config;
  config.identifier = "test.tolvey.backend" + std::to_string(getpid());
  config.product_name = "Tolvey test";
  config.args = {"/bin/true"};
  auto app = build_app(std::move(config));
  ASSERT_TRUE(app) << app.error();
  ASSERT_TRUE(*app);
  EXPECT_EQ(backend_of(gdk_display_get_default()), "GdkX11Display");
  app->reset();
  fs::remove_all(runtime);
}

}  // namespace
}  // namespace tolvey::platform::gtk
