// The GTK backend in real windows on the test's X display (xvfb-run in
// `make test`), on a session bus of its own (the tray tests own the tray
// host's name). Without a display these tests fail: they never skip.
#include "platform/gtk/gtk_app.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include "platform/gtk/gtk_window.h"
#include "platform/gtk/tray_host_probe.h"

extern char** environ;

namespace tolvey::platform::gtk {
namespace {

namespace fs = std::filesystem;
using json = Json;

// A tiny HTTP server on 127.0.0.1 with a fixed set of pages.
class PageServer {
 public:
  // Binding to a zeroed address leaves the port at 0, so the kernel picks a free loopback port;
  // getsockname reads it back into port_ before the serving thread starts. Tests can then run side
  // by side without clashing.
  explicit PageServer(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // shutdown makes the accept4 blocked in serve() fail, so serve() returns and the join cannot
  // hang. The descriptor is closed only after the thread has stopped using it.
  ~PageServer() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy taken under the lock, because the serving thread may still be appending to
  // asked_.
  std::vector<std::string> asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  // Serves one request per connection and answers with "Connection: close". It reads only up to
  // the blank line that ends the headers, ignoring any body. Every parsed path is recorded,
  // including ones not in pages_, which get a 404 with body "missing".
  void serve() {
    for (;;) {
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      // WebKit may open a connection ahead and never use it.
      timeval limit{1, 0};
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      std::string req;
      char buf[4096];
      // The loop also stops when the peer closes (0), on an error, or when the one-second receive
      // limit runs out on a connection that sends nothing.
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      // A connection that sent no request line, such as one opened ahead and left idle, is closed
      // without being recorded, so asked() lists only real requests.
      if (req.find(' ') == std::string::npos) {
        close(c);
        continue;
      }
      // The path is the second space-separated token of the request line: "GET /page.html
      // HTTP/1.1" gives "/page.html". A query string would stay part of it, so lookups match
      // exactly.
      std::string path = req.substr(req.find(' ') + 1);
      path = path.substr(0, path.find(' '));
      {
        std::lock_guard lock(mu_);
        asked_.push_back(path);
      }
      auto it = pages_.find(path);
      std::string body = it == pages_.end() ? "missing" : it->second;
      std::string head = std::string(it == pages_.end() ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK") +
                         "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
      std::string all = head + body;
      // MSG_NOSIGNAL turns a write to a connection the browser already closed into an error return
      // instead of a SIGPIPE that would end the test process.
      send(c, all.data(), all.size(), MSG_NOSIGNAL);
      close(c);
    }
  }
  std::map<std::string, std::string> pages_;
  // The listening socket. serve() blocks on it, and the destructor shuts it down to wake that
  // accept.
  int fd_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> asked_;
};

// One app per test, in a private runtime folder under its own identifier.
struct GtkAppTest : ::testing::Test {
  fs::path runtime;
  std::string identifier;
  AppConfig config;
  std::unique_ptr<App> app;
  // Filled by handle() in arrival order, so tests can check which commands the program ever saw.
  std::vector<std::pair<std::string, json>> calls;  // command, args

  // mkdtemp gives each test a fresh folder, and XDG_RUNTIME_DIR points there so the
  // single-instance guard is private to the test. The pid plus counter makes the identifier differ
  // across tests and across test processes. By default every command passes the check.
  void SetUp() override {
    char t[] = "/tmp/tgtk-XXXXXX";
    runtime = mkdtemp(t);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    static int n = 0;
    identifier = "test.tolvey.gtk" + std::to_string(getpid()) + "-" + std::to_string(++n);
    config.identifier = identifier;
    config.product_name = "Tolvey test";
    config.args = {"/bin/true"};
    config.deep_link_schemes = {"tolvey"};
    config.content_security_policy = "default-src 'self'";
    config.check = [](const CallOrigin&, std::string_view) -> Status { return {}; };
  }
  void TearDown() override {
    // The app is destroyed before its runtime folder is removed.
    app.reset();
    fs::remove_all(runtime);
  }

  // Records every call other than those `answer` takes.
  void handle(std::function<bool(Call&)> answer) {
    // Each call is recorded before `answer` sees it. The handler returns answer's bool: false
    // means the command is not taken, and the page then gets "Command … not found", as the first
    // test checks.
    config.handler = [this, answer](Call& call) {
      calls.emplace_back(call.command, call.args.json);
      return answer(call);
    };
  }

  // Builds the app and runs it until the test calls exit, at most 60 s.
  void run(SetupFn setup) {
    // The second check requires a non-null app; a null one would mean another copy already holds
    // this identifier.
    auto built = build_app(std::move(config));
    ASSERT_TRUE(built) << built.error();
    ASSERT_TRUE(*built);
    app = std::move(*built);
    // The watchdog ends a hung test with code 9, so the run check below fails as well. It keeps
    // firing until it is removed, and it must be removed once run returns: later tests run the
    // same process loop, and the source holds a raw pointer to this app.
    guint watchdog = g_timeout_add_seconds(
        60, [](gpointer a) -> gboolean {
          ADD_FAILURE() << "the test did not end within 60 s";
          static_cast<App*>(a)->exit(9);
          return G_SOURCE_CONTINUE;
        },
        app.get());
    // run returns the code given to exit, so every test must end by calling exit(0).
    EXPECT_EQ(app->run(std::move(setup), nullptr), 0);
    g_source_remove(watchdog);
  }

  // Visible windows whose title is their label, which keeps windows in a failed test easy to tell
  // apart.
  static WindowOptions window(App&, const std::string& label, const std::string& url) {
    WindowOptions o;
    o.label = label;
    o.url = url;
    o.title = label;
    o.visible = true;
    return o;
  }
};

// A 2 by 2 RGBA picture.
const unsigned char kTrayPng[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x72, 0xb6, 0x0d, 0x24, 0x00, 0x00, 0x00, 0x11, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xff, 0xff, 0x7f, 0x03, 0x08, 0x33, 0xc0, 0x18, 0x00, 0x80, 0xa0, 0x0d, 0xf5, 0xb5, 0xae, 0xa8, 0x1c, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};


// Under the fixture's "default-src 'self'" policy, the inline script is blocked, so inlineRan
// stays unset. The module app.js comes from the same origin and does run.
const char* kLocalPage = R"(<!doctype html><html data-app-bar="ready"><head><meta charset="utf-8">
<script>window.inlineRan = true;</script>
<script type="module" crossorigin src="./app.js"></script></head><body><div id="root"></div></body></html>)";

// Covers three outcomes of invoke. "echo" is answered later from another thread. "refused" is
// stopped by the check, and "nobody" is declined by the handler. Each error string reaches the
// page as the rejection value.
TEST_F(GtkAppTest, LocalPageCallsCommandsAndGetsReplies) {
  const char* script = R"(
const b = window.__TOLVEY_BRIDGE__;
const echo = await b.invoke('echo', { n: 1 });
let refused = null;
try { await b.invoke('refused'); } catch (e) { refused = e; }
let unknown = null;
try { await b.invoke('nobody'); } catch (e) { unknown = e; }
await b.invoke('done', { echo, refused, unknown, label: b.metadata.currentWindow.label,
                         inline: window.inlineRan === true, type: document.contentType,
                         frozen: Object.isFrozen(b) });
)";
  config.assets = asset_table({{"/index.html", {"text/html; charset=utf-8", kLocalPage}},
                               {"/app.js", {"text/javascript", script}}});
  // Every command from a non-local origin is refused, and "refused" is refused from anywhere. The
  // Status text is what the page receives.
  config.check = [](const CallOrigin& o, std::string_view cmd) -> Status {
    if (!o.local || cmd == "refused") return fail("Command " + std::string(cmd) + " not allowed by ACL");
    return {};
  };
  json done;
  handle([&](Call& call) {
    if (call.command == "echo") {
      // Answered from a thread of our own.
      json value = {{"got", call.args.json}, {"label", call.origin.label}, {"url", call.origin.url},
                    {"local", call.origin.local}};
      // The reply handle is copied into the task, so the page's promise settles after this handler
      // has already returned true.
      app->tasks().spawn([reply = call.reply, value] { reply.ok(value); });
      return true;
    }
    if (call.command == "done") {
      done = call.args.json;
      call.reply.ok();
      // The reply is sent before exit, so the page's last invoke is answered.
      app->exit(0);
      return true;
    }
    return false;
  });
  run([&](App& a) { ASSERT_TRUE(a.create_window(window(a, "main", a.local_url("/index.html")))); });
  // For args {n:1}, the page gets back the args plus the caller's label, url and local flag, as
  // filled in by the echo branch.
  EXPECT_EQ(done["echo"], json({{"got", {{"n", 1}}}, {"label", "main"},
                                {"url", "tolvey-app://localhost/index.html"}, {"local", true}}));
  EXPECT_EQ(done["refused"], "Command refused not allowed by ACL");
  EXPECT_EQ(done["unknown"], "Command nobody not found");
  EXPECT_EQ(done["label"], "main");
  EXPECT_EQ(done["inline"], false);  // the policy header holds
  EXPECT_EQ(done["type"], "text/html");
  EXPECT_EQ(done["frozen"], true);
}

// Both windows listen for "ping" with an Any target. emit_to reaches only "meters", while emit
// reaches both, which gives three "got" calls in all.
TEST_F(GtkAppTest, EventReachesOnlyItsWindow) {
  const char* script = R"(
const b = window.__TOLVEY_BRIDGE__;
const h = b.transformCallback((e) => b.invoke('got', e));
await b.invoke('plugin:event|listen', { event: 'ping', target: { kind: 'Any' }, handler: h });
await b.invoke('ready');
)";
  config.assets = asset_table({{"/index.html", {"text/html; charset=utf-8", kLocalPage}},
                               {"/app.js", {"text/javascript", script}}});
  int ready = 0;
  std::vector<std::string> got;
  handle([&](Call& call) {
    call.reply.ok();
    // Events are sent only after both pages report ready, so no listener misses them.
    if (call.command == "ready" && ++ready == 2) {
      app->emit_to("meters", "ping", 1);
      app->emit("ping", 2);
    }
    if (call.command == "got") {
      EXPECT_EQ(call.args.json["event"], "ping");
      // The payload is dumped as JSON, so the number 2 becomes "2" in "main 2".
      got.push_back(call.origin.label + " " + call.args.json["payload"].dump());
      if (got.size() == 3) app->exit(0);
    }
    return true;
  });
  run([&](App& a) {
    ASSERT_TRUE(a.create_window(window(a, "main", a.local_url("/index.html"))));
    ASSERT_TRUE(a.create_window(window(a, "meters", a.local_url("/index.html"))));
  });
  // Sorted, because calls from two windows can arrive in either order.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"main 2", "meters 1", "meters 2"}));
}

// The main loop belongs to the process: work that an app posted and that
// never ran must not run once a later app runs the loop (its app is gone).
TEST_F(GtkAppTest, WorkPostedByAnAppThatIsGoneNeverRuns) {
  bool ran = false;
  {
    // AppConfig(config) copies the config, leaving the fixture's config for run(). The first app
    // is destroyed at the closing brace while its posted work is still queued.
    auto first = build_app(AppConfig(config));
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(*first);
    (*first)->post([&] { ran = true; });
  }
  // The later app runs the process loop for 300 ms, giving any queued work from the first app time
  // to run if it were going to.
  run([](App& a) {
    g_timeout_add(300, [](gpointer p) -> gboolean {
      static_cast<App*>(p)->exit(0);
      return G_SOURCE_REMOVE;
    }, &a);
  });
  EXPECT_FALSE(ran);
}

// A polled command whose answer the program left with the page is answered
// by the page's relay: after the first call, the polls never reach the
// program. The answer is meant for one origin; a page of another ignores it.
TEST_F(GtkAppTest, KeptAnswerIsGivenByThePageItself) {
  // Traced: the first poll reaches the program (asked 1), and the local "keep" leaves kept 1 with
  // the page. The page answers the next five polls itself. A second keep replaces it with kept 2,
  // which the last poll gets, so polls stays 1.
  const char* script = R"(
const b = window.__TOLVEY_BRIDGE__;
const first = await b.invoke('poll');
await b.invoke('keep');
const later = [];
for (let i = 0; i < 5; i++) later.push(await b.invoke('poll'));
await b.invoke('keep');
later.push(await b.invoke('poll'));
await b.invoke('done', { first, later });
)";
  // A page on another origin. Its "keep" goes to the non-local branch below, and its poll must not
  // get the answer left for the local origin.
  PageServer other(std::map<std::string, std::string>{{"/page.html", R"(<script>
const b = window.__TOLVEY_BRIDGE__;
(async () => {
  await b.invoke('keep');
  const p = await b.invoke('poll').catch((e) => 'refused: ' + e);
  await b.invoke('done', { p });
})();
</script>)"}});
  config.assets = asset_table({{"/index.html", {"text/html; charset=utf-8", kLocalPage}},
                               {"/app.js", {"text/javascript", script}}});
  // Non-local polls are refused here. A poll from the other page that the relay rightly leaves
  // alone therefore ends as this refusal, not as a counted poll.
  config.check = [](const CallOrigin& o, std::string_view cmd) -> Status {
    if (!o.local && cmd == "poll") return fail("Command poll not allowed by ACL");
    return {};
  };
  int polls = 0;
  int keeps = 0;
  std::vector<json> done;
  handle([&](Call& call) {
    if (call.command == "poll") {
      // polls counts only the polls that reach the program; the final check expects 1.
      call.reply.ok(json({{"asked", ++polls}}));
    } else if (call.command == "keep") {
      ++keeps;
      if (call.origin.local) {
        // keeps numbers the kept answers, so the second keep leaves kept 2, as the expected
        // "later" list ends.
        app->keep_answer("main", "poll", json({{"kept", keeps}}));
      } else {
        // Left for the local origin while this window shows another one.
        app->native_window("main")->keep_in_page(page_origin(app->local_url("/index.html")), "poll",
                                                 R"({"value":"wrong"})");
      }
      call.reply.ok();
    } else if (call.command == "done") {
      done.push_back(call.args.json);
      call.reply.ok();
      if (done.size() == 1) {
        // After the local page's done, the window moves to the other origin; on_navigation below
        // allows every url.
        app->native_window("main")->navigate(other.origin() + "/page.html");
      } else {
        app->exit(0);
      }
    }
    return true;
  });
  run([&](App& a) {
    WindowOptions o = window(a, "main", a.local_url("/index.html"));
    // Allows every navigation, so the move to the other origin goes through.
    o.on_navigation = [](const std::string&) { return true; };
    ASSERT_TRUE(a.create_window(std::move(o)));
  });
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0], json({{"first", {{"asked", 1}}},
                           {"later", {{{"kept", 1}}, {{"kept", 1}}, {{"kept", 1}}, {{"kept", 1}},
                                      {{"kept", 1}}, {{"kept", 2}}}}}));
  // Neither the answer kept for the window nor one left for the local origin.
  EXPECT_EQ(done[1], json({{"p", "refused: Command poll not allowed by ACL"}}));
  EXPECT_EQ(polls, 1);
}

// A cross-origin frame in the page (a video, a payment or sign-in frame)
// loads as the page allows: the page policy decides the top frame only, so
// nothing of the frame is refused or handed to the browser. It gets no bridge
// and cannot reach a command.
TEST_F(GtkAppTest, CrossOriginFrameLoadsButCannotInvoke) {
  // The framed page tries each route to the bridge. Its own global and the parent's are blocked
  // cross-origin, as is the message handler. It posts a forged call to the parent and dispatches a
  // forged call event on it, then reports what it saw.
  PageServer frames(std::map<std::string, std::string>{{"/frame.html", R"(<script>
const r = {};
r.ownBridge = typeof window.__TOLVEY_BRIDGE__;
try { r.parentBridge = typeof window.parent.__TOLVEY_BRIDGE__; } catch (e) { r.parentBridge = 'blocked'; }
r.handler = typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tolvey);
window.parent.postMessage({ __tolveyBridge: 'call', id: 1, cmd: 'forged', args: '{}', raw: false }, '*');
try {
  const call = JSON.stringify({ id: 2, cmd: 'forged', args: '{}', raw: false });
  window.parent.dispatchEvent(new CustomEvent('__tolveyBridge.call', { detail: call, cancelable: true }));
  r.dispatch = 'sent';
} catch (e) { r.dispatch = 'blocked'; }
window.parent.postMessage({ frameReport: r }, '*');
</script>)"}});
  // The top page relays the frame's report into a "report" command and announces itself with
  // "top".
  PageServer top(std::map<std::string, std::string>{{"/page.html", "<script>const b = window.__TOLVEY_BRIDGE__;"
                                  "window.addEventListener('message', (e) => {"
                                  "  if (e.data && e.data.frameReport) b.invoke('report', e.data.frameReport); });"
                                  "b.invoke('top');</script><iframe src='" +
                                      frames.origin() + "/frame.html'></iframe>"}});
  json report;
  std::vector<std::string> decided;
  handle([&](Call& call) {
    call.reply.ok();
    if (call.command == "report") {
      report = call.args.json;
      app->exit(0);
    }
    return true;
  });
  run([&](App& a) {
    WindowOptions o = window(a, "main", top.origin() + "/page.html");
    // Records every decision asked of the window. Only the top page's url is expected here, which
    // shows the frame's load never reached this callback.
    o.on_navigation = [&](const std::string& url) {
      decided.push_back(url);
      return url.rfind(top.origin() + "/", 0) == 0;  // as the page policy: the page's origin only
    };
    ASSERT_TRUE(a.create_window(std::move(o)));
  });
  EXPECT_EQ(report, json({{"ownBridge", "undefined"}, {"parentBridge", "blocked"}, {"handler", "undefined"},
                          {"dispatch", "blocked"}}));
  std::vector<std::string> commands;
  for (auto& [cmd, args] : calls) commands.push_back(cmd);
  // Only the two commands of the top page arrive; neither forged route produced a call.
  EXPECT_EQ(commands, (std::vector<std::string>{"top", "report"}));  // never "forged"
  EXPECT_EQ(decided, std::vector<std::string>{top.origin() + "/page.html"});
  // The frame's server saw exactly one request, so the frame itself did load.
  EXPECT_EQ(frames.asked(), std::vector<std::string>{"/frame.html"});
}

// A click of the person, as the X server would deliver it.
void click(App& app, const std::string& label) {
  // The event goes straight into GTK's dispatch at (100,100) in the web view's own GdkWindow. The
  // page under test fills the viewport with its link, so that point lands on it.
  auto* w = dynamic_cast<GtkWebWindow*>(app.native_window(label));
  ASSERT_TRUE(w);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->web_view()));
  ASSERT_TRUE(gdk);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gdk)));
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* ev = gdk_event_new(type);
    // gdk_event_free drops a reference to the event's window, so one is taken here to balance it.
    ev->button.window = GDK_WINDOW(g_object_ref(gdk));
    ev->button.time = GDK_CURRENT_TIME;
    ev->button.x = ev->button.y = 100;
    ev->button.x_root = ev->button.y_root = 100;
    ev->button.button = 1;
    gdk_event_set_device(ev, pointer);
    gtk_main_do_event(ev);
    gdk_event_free(ev);
  }
}

// Traced: "ready" triggers a click on the target=_blank link, which asks for a new window. "again"
// triggers a second click, which calls window.open and gets null. The script then sets location to
// another origin, which is refused, and still_here reports from the local page.
TEST_F(GtkAppTest, NavigationToAnotherOriginIsStoppedAndNewWindowsAreRefused) {
  PageServer other(std::map<std::string, std::string>{{"/elsewhere.html", "<p>elsewhere</p>"}});
  std::string page = R"(<!doctype html><html><head><meta charset="utf-8">
<script type="module" crossorigin src="./app.js"></script></head>
<body style="margin:0;height:100vh"><a id="l" target="_blank" href=")" + other.origin() + R"(/link.html"
 style="position:fixed;left:0;top:0;width:100%;height:100%;display:block">link</a></body></html>)";
  std::string script = R"(
const b = window.__TOLVEY_BRIDGE__;
let clicks = 0;
document.addEventListener('click', () => {
  // The first click follows the link; the second opens a window by script.
  if (++clicks === 1) {
    setTimeout(() => { document.getElementById('l').remove(); b.invoke('again'); }, 100);
    return;
  }
  const opened = window.open(')" + other.origin() + R"(/new.html');
  setTimeout(() => {
    location.href = ')" + other.origin() + R"(/elsewhere.html';
    setTimeout(() => b.invoke('still_here', { opened: opened === null }), 300);
  }, 0);
});
await b.invoke('ready');
)";
  // The inline style that stretches the link over the page needs 'unsafe-inline' for styles;
  // without it, the synthetic click would miss the link.
  config.content_security_policy = "default-src 'self'; style-src 'unsafe-inline'";
  config.assets = asset_table({{"/index.html", {"text/html; charset=utf-8", page}},
                               {"/app.js", {"text/javascript", script}}});
  std::vector<std::string> decided, new_windows;
  std::string caller_url;
  json still;
  handle([&](Call& call) {
    call.reply.ok();
    // Both the first and the second click are synthetic, sent after the page says it is ready.
    if (call.command == "ready" || call.command == "again") click(*app, "main");
    if (call.command == "still_here") {
      still = call.args.json;
      caller_url = call.origin.url;
      app->exit(0);
    }
    return true;
  });
  run([&](App& a) {
    WindowOptions o = window(a, "main", a.local_url("/index.html"));
    o.on_navigation = [&](const std::string& url) {
      decided.push_back(url);
      return a.is_local_url(url);
    };
    o.on_new_window = [&](const std::string& url) { new_windows.push_back(url); };
    ASSERT_TRUE(a.create_window(std::move(o)));
  });
  EXPECT_EQ(still, json({{"opened", true}}));
  EXPECT_EQ(caller_url, "tolvey-app://localhost/index.html");
  // Only the first load and the scripted location change go to on_navigation; the _blank link and
  // window.open go to on_new_window instead.
  EXPECT_EQ(decided, (std::vector<std::string>{"tolvey-app://localhost/index.html",
                                               other.origin() + "/elsewhere.html"}));
  std::sort(new_windows.begin(), new_windows.end());
  // Sorted, because the order of the two new-window requests is not relied on.
  EXPECT_EQ(new_windows, (std::vector<std::string>{other.origin() + "/link.html", other.origin() + "/new.html"}));
  EXPECT_EQ(app->window_labels(), std::vector<std::string>{});  // no window was ever made for them
  // New windows are refused before they ask for anything. The top frame's
  // refused navigation is stopped where its load starts, which may be after
  // its request went out, and never shown.
  for (const std::string& path : other.asked()) EXPECT_EQ(path, "/elsewhere.html");
}

// Polls `done` on the main loop and ends the app once it holds.
void end_when(App& app, std::function<bool()> done) {
  // Heap-allocated so it outlives this call. The destroy notify frees it when the source is
  // removed, either after exit or when the loop drops it.
  struct Poll {
    App* app;
    std::function<bool()> done;
  };
  g_timeout_add_full(G_PRIORITY_DEFAULT, 20, [](gpointer data) -> gboolean {
    auto* p = static_cast<Poll*>(data);
    // Checked every 20 ms on the main loop, so `done` may read state that only main-thread
    // callbacks write.
    if (!p->done()) return G_SOURCE_CONTINUE;
    p->app->exit(0);
    return G_SOURCE_REMOVE;
  }, new Poll{&app, std::move(done)}, [](gpointer data) { delete static_cast<Poll*>(data); });
}

TEST_F(GtkAppTest, SecondLaunchForwardsItsArgumentsAndExits0) {
  // Checks the second-launch handoff. A second program under the same identifier passes its
  // arguments and working folder to this app through on_second_launch. It then exits with code 0,
  // and its link argument reaches the deep-link listener.
  config.assets = asset_table({{"/index.html", {"text/html; charset=utf-8", "<p>main</p>"}}});
  std::vector<SecondLaunch> launches;
  std::vector<std::string> links;
  // Runs on the main thread, as the first check confirms, and passes the forwarded command line to
  // the deep-link handling.
  config.on_second_launch = [&](App& a, const SecondLaunch& l) {
    EXPECT_TRUE(a.on_main_thread());
    launches.push_back(l);
    a.deep_links().handle_args(l.args);
  };
  int second_exit = -1;
  // TOLVEY_BUILD_DIR must be set; std::string built from a null getenv result is undefined.
  std::string demo = std::string(std::getenv("TOLVEY_BUILD_DIR")) + "/platform/platform_demo";
  run([&](App& a) {
    ASSERT_TRUE(a.create_window(window(a, "main", a.local_url("/index.html"))));
    a.deep_links().on_new_url([&](const std::string& payload) { links.push_back(payload); });
    // The second copy: the demo program under the same identifier.
    std::string id = "TOLVEY_DEMO_ID=" + identifier;
    // posix_spawn takes non-const char pointers but does not change the strings, so the const_cast
    // on the literal is only for the signature.
    std::vector<char*> argv{demo.data(), const_cast<char*>("tolvey:?server=a%20b"), nullptr};
    std::vector<char*> env;
    // The child inherits this process's environment, including the XDG_RUNTIME_DIR from SetUp, so
    // it finds this test's guard. It gets the identifier through the extra variable.
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(id.data());
    env.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, demo.c_str(), nullptr, nullptr, argv.data(), env.data()), 0);
    // second_exit stays -1 until the child is reaped, and it is set to 100 if the child did not
    // exit normally. end_when waits for both this and the forwarded launch.
    g_child_watch_add(pid, [](GPid, gint status, gpointer data) {
      *static_cast<int*>(data) = WIFEXITED(status) ? WEXITSTATUS(status) : 100;
    }, &second_exit);
    end_when(a, [&] { return !launches.empty() && second_exit >= 0; });
  });
  EXPECT_EQ(second_exit, 0);
  ASSERT_EQ(launches.size(), 1u);
  // The forwarded arguments include the child's own argv[0] as well as its link.
  EXPECT_EQ(launches[0].args, (std::vector<std::string>{demo, "tolvey:?server=a%20b"}));
  EXPECT_EQ(launches[0].cwd, fs::current_path().string());
  // The link arrives as a JSON array of the urls that matched the "tolvey" scheme.
  EXPECT_EQ(links, std::vector<std::string>{R"(["tolvey:?server=a%20b"])"});
}

// A restart lets the single-instance guard go, so the new run is the first
// copy again, with the same command line.
TEST(GtkRestartTest, RestartStartsTheProgramAgain) {
  // Uses no fixture or App. The spawned program gets its own runtime folder and identifier through
  // the environment, and it reports through files in that folder.
  char t[] = "/tmp/tgtk-XXXXXX";
  fs::path dir = mkdtemp(t);
  std::string demo = std::string(std::getenv("TOLVEY_BUILD_DIR")) + "/platform/platform_demo";
  std::string runs = (dir / "runs").string();
  std::string launches = (dir / "launches").string();
  std::vector<std::string> env_text{"XDG_RUNTIME_DIR=" + dir.string(), "TOLVEY_DEMO_ID=test.tolvey.restart",
                                    "TOLVEY_DEMO_RESTART_FILE=" + runs, "TOLVEY_DEMO_LAUNCHES=" + launches};
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<char*> argv{demo.data(), const_cast<char*>("--hidden"), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, demo.c_str(), nullptr, nullptr, argv.data(), env.data()), 0);
  int status = 0;
  // Blocks until the program and its restarted run have finished; no main loop runs in this test.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string count;
  std::ifstream(runs) >> count;
  // The test expects the run-count file to read "2" after the program exits, and no launches file
  // to exist.
  EXPECT_EQ(count, "2");
  EXPECT_FALSE(fs::exists(launches));  // the new run was never taken for a second launch
  fs::remove_all(dir);
}

// The tray as a desktop's tray host sees it on the session bus: the item
// registers with the watcher, shows its menu over dbusmenu, and only clicks
// (never a menu set in code) reach the program.
TEST_F(GtkAppTest, TrayIsAStatusNotifierItemWhoseMenuFiresOnlyOnClicks) {
  // Owns the tray host's name on this process's private session bus, so the item registers with
  // it.
  TrayHost host;
  ASSERT_TRUE(host.ok()) << host.error();
  std::mutex mu;
  std::vector<std::string> clicked, trouble;
  int activated = 0;
  // host calls block for up to 30 s, so they run on this thread while the main loop serves the
  // item's D-Bus requests. Every path ends in finish(), so the join after run cannot wait forever.
  std::thread driver;
  run([&](App& a) {
    TrayOptions t;
    t.id = "main";
    t.tooltip = "Tolvey";
    t.icon_png = std::string(reinterpret_cast<const char*>(kTrayPng), sizeof kTrayPng);
    // Four entries. The label "Open_it" must reach the host unchanged, the check starts on (toggle
    // 1), and "quit" is disabled.
    t.menu = {MenuItem::plain("open", "Open_it"), MenuItem::separator(),
              MenuItem::check("autostart", "Start at log-in", true), MenuItem::plain("quit", "Quit", false)};
    t.on_menu = [&](const std::string& id) {
      std::lock_guard lock(mu);
      clicked.push_back(id);
    };
    t.on_click = [&] {
      std::lock_guard lock(mu);
      ++activated;
    };
    t.on_trouble = [&](const std::string& text) {
      std::lock_guard lock(mu);
      trouble.push_back(text);
    };
    ASSERT_TRUE(a.create_tray(std::move(t)));
    driver = std::thread([&] {
      // exit is called from the driver thread, so run returns on every path this thread takes.
      auto finish = [&] { a.exit(0); };
      const auto item = host.wait_item(std::chrono::seconds(30));
      if (!item) {
        ADD_FAILURE() << "no item registered";
        return finish();
      }
      EXPECT_EQ(host.property(*item, "ItemIsMenu").value_or(""), "false");
      EXPECT_EQ(host.property(*item, "Status").value_or(""), "Active");
      EXPECT_EQ(host.property(*item, "Title").value_or(""), "Tolvey test");
      EXPECT_EQ(host.property(*item, "ToolTip").value_or(""), "Tolvey");
      // The host reports the pixmap's size, which must match kTrayPng.
      EXPECT_EQ(host.property(*item, "IconPixmap").value_or(""), "2x2");
      auto menu = host.menu(*item);
      if (!menu || menu->size() != 4u) {
        ADD_FAILURE() << (menu ? std::to_string(menu->size()) + " entries" : menu.error());
        return finish();
      }
      EXPECT_EQ((*menu)[0].label, "Open_it");
      EXPECT_EQ((*menu)[1].type, "separator");
      EXPECT_EQ((*menu)[2].toggle, 1);
      EXPECT_FALSE((*menu)[3].enabled);

      // A new menu whose check item is set in code fires nothing.
      a.tray("main")->set_menu({MenuItem::check("autostart", "Start at log-in", false)});
      a.tray("main")->set_tooltip("Tolvey: 1 need you");
      // call runs its function on the main thread and waits for the result. The menu and tooltip
      // updates queued before it are therefore done before the host is asked again.
      EXPECT_EQ(a.call<int>([&]() -> Result<int> { return 0; }).value_or(1), 0);  // both handed over
      menu = host.menu(*item);
      if (!menu || menu->size() != 1u) {
        ADD_FAILURE() << (menu ? std::to_string(menu->size()) + " entries" : menu.error());
        return finish();
      }
      EXPECT_EQ((*menu)[0].toggle, 0);
      EXPECT_EQ(host.property(*item, "ToolTip").value_or(""), "Tolvey: 1 need you");
      {
        std::lock_guard lock(mu);
        EXPECT_TRUE(clicked.empty());
      }
      // Clicking the only entry should report "autostart" through on_menu. Activating the item
      // should reach on_click once.
      EXPECT_TRUE(host.click(*item, (*menu)[0].id));
      EXPECT_TRUE(host.activate(*item));
      auto seen = [&] {
        std::lock_guard lock(mu);
        return clicked == std::vector<std::string>{"autostart"} && activated == 1;
      };
      // Waits up to 600 × 50 ms = 30 s, since clicks travel over D-Bus to the main loop.
      for (int i = 0; i < 600 && !seen(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_TRUE(seen());
      finish();
    });
  });
  driver.join();
  // No trouble is expected when a host is present.
  EXPECT_TRUE(trouble.empty()) << trouble.front();
}

// Without a tray host the program is told why, and runs on.
TEST_F(GtkAppTest, TrayWithoutAHostSaysSoOnce) {
  // No TrayHost is made, so nothing owns the host's name on the private bus.
  std::vector<std::string> trouble;
  run([&](App& a) {
    TrayOptions t;
    t.id = "main";
    t.on_trouble = [&](const std::string& text) {
      trouble.push_back(text);
      // The first report ends the run, and the size check then confirms only one was made by then.
      a.exit(0);
    };
    ASSERT_TRUE(a.create_tray(std::move(t)));
  });
  ASSERT_EQ(trouble.size(), 1u);
  EXPECT_NE(trouble[0].find("no tray host runs"), std::string::npos) << trouble[0];
}

TEST_F(GtkAppTest, BusyPageIsReportedUnresponsive) {
  // After one command, the page blocks its own thread for 3 s, which is far past the 500 ms limit
  // set below.
  const char* script = R"(
const b = window.__TOLVEY_BRIDGE__;
await b.invoke('busy');
setTimeout(() => { const end = Date.now() + 3000; while (Date.now() < end) {} }, 0);
)";
  config.assets = asset_table({{"/index.html", {"text/html; charset=utf-8", kLocalPage}},
                               {"/app.js", {"text/javascript", script}}});
  std::vector<std::string> seen;
  handle([&](Call& call) {
    call.reply.ok();
    return true;
  });
  run([&](App& a) {
    WindowOptions o = window(a, "main", a.local_url("/index.html"));
    // A heartbeat goes every 100 ms, and the page counts as unresponsive after 500 ms without an
    // answer. It is expected to recover once the 3 s busy loop ends.
    o.heartbeat_every = std::chrono::milliseconds(100);
    o.heartbeat_limit = std::chrono::milliseconds(500);
    o.on_event = [&](const Window&, WindowEvent& ev) {
      if (ev.kind == WindowEvent::Kind::kUnresponsive) seen.push_back("unresponsive");
      if (ev.kind == WindowEvent::Kind::kResponsive) {
        seen.push_back("responsive");
        a.exit(0);
      }
    };
    ASSERT_TRUE(a.create_window(std::move(o)));
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"unresponsive", "responsive"}));
}

}  // namespace
}  // namespace tolvey::platform::gtk

int main(int argc, char** argv) {
  // Per the file header, the tests get a session bus of their own; this is done before gtest
  // parses the arguments.
  tolvey::platform::gtk::use_own_session_bus(argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
