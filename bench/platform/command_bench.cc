// The command round trip from a page: a page awaits calls one after the
// other, and the time between two calls reaching the program is one whole
// round trip (the page's call, the program's answer, the promise resolved in
// the page, the next call). Side by side in one run and one main loop, in
// alternating batches so both see the same machine:
//   bare   a bare WebKitGTK view whose page posts a script message and the
//          program answers at once (webkit_script_message_reply_return_value);
//   layer  the window layer's page bridge: invoke('app_info') through the
//          permission check and the command handler, answered with a reply
//          of app_info's size.
// Goal: the layer's median at most 1.5 times the bare floor.
//
//   xvfb-run -a ./build/bench/platform/command_bench [calls]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/gtk/gtk_app.h"
#include "platform/gtk/page_probe.h"

namespace {

using tolvey::Json;
namespace platform = tolvey::platform;
using namespace std::chrono_literals;

constexpr int kWarmUp = 50;
constexpr int kBatches = 10;

struct Figures {
  double median = 0, p99 = 0;
};

// Arrival times of the calls, batch by batch; the gap before a batch's first
// call is no round trip.
class Arrivals {
 public:
  void begin_batch() {
    std::lock_guard lock(mu_);
    batches_.emplace_back();
  }
  void note() {
    std::lock_guard lock(mu_);
    if (!batches_.empty()) batches_.back().push_back(g_get_monotonic_time());
  }
  Figures figures() const {  // the first batch warms up
    std::lock_guard lock(mu_);
    std::vector<double> trips;
    for (std::size_t b = 1; b < batches_.size(); ++b)
      for (std::size_t i = 1; i < batches_[b].size(); ++i)
        trips.push_back(static_cast<double>(batches_[b][i] - batches_[b][i - 1]));
    if (trips.empty()) return {};
    std::sort(trips.begin(), trips.end());
    return {trips[trips.size() / 2], trips[std::min(trips.size() - 1, trips.size() * 99 / 100)]};
  }
  std::size_t count() const {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (const auto& b : batches_) n += b.size() > 0 ? b.size() - 1 : 0;
    return n;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::vector<gint64>> batches_;
};

std::string loop_body(const std::string& call, int calls) {
  return "for (let i = 0; i <= " + std::to_string(calls) + "; i++) await " + call + "; return true;";
}

// ---- bare WebKitGTK ----

Arrivals bare_arrivals, layer_arrivals;
WebKitWebView* bare_view = nullptr;

gboolean on_bare_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  bare_arrivals.note();
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), R"({"value":null})");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

void make_bare_view() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_bare_message), nullptr);
  bare_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  g_object_unref(content);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(bare_view));
  webkit_web_view_load_html(bare_view, "<!doctype html><html><body>bare</body></html>", "http://localhost/");
  gtk_widget_show_all(window);
}

// Runs `body` as an async function in the bare page and waits for it.
bool run_in_bare(const std::string& body) {
  struct Wait {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false, ok = false;
  };
  auto wait = std::make_shared<Wait>();
  platform::gtk::post_to_main_context([body, wait] {
    webkit_web_view_call_async_javascript_function(
        bare_view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<Wait>> w(static_cast<std::shared_ptr<Wait>*>(data));
          GError* error = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (v) g_object_unref(v);
          std::lock_guard lock((*w)->mu);
          (*w)->ok = error == nullptr;
          (*w)->done = true;
          (*w)->cv.notify_all();
          g_clear_error(&error);
        },
        new std::shared_ptr<Wait>(wait));
  });
  std::unique_lock lock(wait->mu);
  return wait->cv.wait_for(lock, 120s, [&] { return wait->done; }) && wait->ok;
}

// A reply of app_info's shape and size.
Json app_info_reply() {
  return {{"app", "Tolvey"},
          {"version", "0.1.2"},
          {"build", "0.1.2 (2026-01-01, abcdef1)"},
          {"follow", {{"app", "0.1.2 (2026-01-01, abcdef1)"}, {"running", nullptr}, {"wouldRun", nullptr},
                      {"builtin", nullptr}, {"expected", nullptr}, {"behind", false}, {"getting", false},
                      {"problem", nullptr}, {"note", nullptr}}},
          {"system", "linux"},
          {"dev", false},
          {"window", "main"},
          {"computer", nullptr},
          {"helper", {{"state", "running"}, {"working", 0}}},
          {"bar", {{"buttons", "ours-right"}, {"inset", 0}}},
          {"server", "https://tolvey.example"}};
}

// The driver, off the main thread: both pages ready, then alternating batches.
void drive(platform::App& app, int calls, bool* ok) {
  const int per_batch = std::max(1, calls / kBatches);
  const std::string bare_call = "window.webkit.messageHandlers.floor.postMessage('app_info')";
  const std::string layer_call = "window.__TOLVEY_BRIDGE__.invoke('app_info')";
  *ok = run_in_bare("return document.readyState;") &&
        platform::gtk::run_in_page(app, "main", "return document.readyState;", 60000ms).ok();
  for (int b = 0; *ok && b <= kBatches; ++b) {
    const int n = b == 0 ? kWarmUp : per_batch;
    // Alternate which goes first, so neither always follows the other.
    for (int k = 0; k < 2 && *ok; ++k) {
      if ((b + k) % 2 == 0) {
        bare_arrivals.begin_batch();
        *ok = run_in_bare(loop_body(bare_call, n));
      } else {
        layer_arrivals.begin_batch();
        *ok = platform::gtk::run_in_page(app, "main", loop_body(layer_call, n), 120000ms).ok();
      }
    }
  }
  app.exit(*ok ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(kBatches, std::atoi(argv[1])) : 1000;
  const Json info = app_info_reply();
  platform::AppConfig config;
  config.identifier = "bench.tolvey.command" + std::to_string(getpid());
  config.product_name = "Tolvey bench";
  config.args = {argv[0]};
  config.content_security_policy = "default-src 'self'";
  config.assets = platform::asset_table(
      {{"/index.html", {"text/html; charset=utf-8", "<!doctype html><html><body>layer</body></html>"}}});
  config.check = [](const platform::CallOrigin&, std::string_view) -> tolvey::Status { return {}; };
  config.handler = [&info](platform::Call& call) {
    if (call.command != "app_info") return false;
    layer_arrivals.note();
    call.reply.ok(info);
    return true;
  };
  auto app = platform::gtk::build_app(std::move(config));
  if (!app.ok() || !*app) {
    std::fprintf(stderr, "the window layer did not start: %s\n", app.ok() ? "another copy runs" : app.error().c_str());
    return 1;
  }
  bool ok = false;
  std::thread driver;
  (*app)->run(
      [&](platform::App& a) {
        make_bare_view();
        platform::WindowOptions o;
        o.label = "main";
        o.url = a.local_url("/index.html");
        o.visible = true;
        if (!a.create_window(std::move(o)).ok()) {
          a.exit(1);
          return;
        }
        driver = std::thread(drive, std::ref(a), calls, &ok);
      },
      nullptr);
  if (driver.joinable()) driver.join();
  if (!ok) {
    std::fprintf(stderr, "a page did not run its calls\n");
    return 1;
  }
  const Figures bare = bare_arrivals.figures(), layer = layer_arrivals.figures();
  std::printf("%zu calls each, in %d alternating batches (after %d to warm up); round trip in microseconds\n",
              layer_arrivals.count() - kWarmUp, kBatches, kWarmUp);
  std::printf("%-10s %10s %10s %8s\n", "", "bare", "layer", "ratio");
  std::printf("%-10s %10.0f %10.0f %8.2f\n", "median", bare.median, layer.median,
              bare.median > 0 ? layer.median / bare.median : 0.0);
  std::printf("%-10s %10.0f %10.0f %8.2f\n", "p99", bare.p99, layer.p99, bare.p99 > 0 ? layer.p99 / bare.p99 : 0.0);
  return 0;
}
