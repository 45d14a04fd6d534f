// The command dispatch through the real permission check and channel: the
// argument rules, the caller checks, and one reply per call.
#include <atomic>

#include "shell/app_test_fixture.h"
#include "shell/windows.h"

namespace tolvey::apptest {
namespace {

const std::string kServer = "http://tolvey.test:8080";

Json error(const std::string& text) { return {{"error", text}}; }
const Json kNull = {{"value", nullptr}};

// An app with a chosen server whose page is in "main" (or the own screens).
struct Dispatch : AppFixture {
  Dispatch() {
    make_state();
    choose_server(kServer);
    ensure_main_window(*state);
  }
  void server_page(const std::string& label = "main") {
    if (!window(label)) {
      if (label == "meters") show_meters_window(*state);
    }
    app->load(label, kServer + "/page");
  }
  void own_screens() { app->load("main", local_page()); }
};

TEST(AppDispatchTest, ArgumentRules) {
  struct Case {
    const char* command;
    Json args;
    bool own_screens;  // called from the own screens, else from the server's page in main
    std::string error;  // empty: no argument error; else the start of it
  } cases[] = {
      {"confirm_link", Json::object(), true, "command confirm_link missing required key yes"},
      {"confirm_link", {{"yes", nullptr}}, true, "command confirm_link got a bad value for key yes"},
      {"confirm_link", {{"yes", "true"}}, true, "command confirm_link got a bad value for key yes"},
      {"confirm_link", Json::array(), true, "command confirm_link missing required key yes"},
      {"set_count", {{"count", 3.5}}, false, "command set_count got a bad value for key count"},
      {"set_count", {{"count", -1}}, false, "command set_count got a bad value for key count"},
      {"set_count", {{"count", 4294967296ull}}, false, "command set_count got a bad value for key count"},
      {"set_count", {{"count", 1e3}}, false, "command set_count got a bad value for key count"},
      {"set_count", {{"count", "3"}}, false, "command set_count got a bad value for key count"},
      {"set_count", Json::object(), false, "command set_count missing required key count"},
      // Arguments are read before the caller check: the own screens get the
      // argument error, not the refusal.
      {"set_count", {{"count", -1}}, true, "command set_count got a bad value for key count"},
      {"open_in_main", {{"path", 5}}, false, "command open_in_main got a bad value for key path"},
      {"log_page_error", Json::object(), false, "command log_page_error missing required key text"},
      {"meters_pin", {{"pinned", 1}}, false, "command meters_pin got a bad value for key pinned"},
      // The same for the services' commands: helper requests, dictation,
      // folders, the page's build, the server address.
      {"add_computer_start", {{"name", 5}}, false, "command add_computer_start got a bad value for key name"},
      {"voice_stop", {{"session", -1}}, false, "command voice_stop got a bad value for key session"},
      {"voice_cancel", Json::object(), false, "command voice_cancel missing required key session"},
      {"voice_set", {{"on", "yes"}}, false, "command voice_set got a bad value for key on"},
      {"voice_set", {{"on", true}, {"mic", 3}}, false, "command voice_set got a bad value for key mic"},
      {"voice_download", {{"model", nullptr}}, false, "command voice_download got a bad value for key model"},
      {"trust_folder", Json::object(), false, "command trust_folder missing required key key"},
      {"report_build", {{"build", false}}, false, "command report_build got a bad value for key build"},
      {"connect_server", {{"address", 1}}, true, "command connect_server got a bad value for key address"},
      // Optional arguments: null and absent mean none.
      {"add_computer_start", {{"name", nullptr}}, false, ""},
      {"add_computer_start", Json::object(), false, ""},
      {"voice_set", {{"on", nullptr}, {"key", nullptr}}, false, ""},
      {"set_count", {{"count", 4294967295ull}}, false, ""},
      {"set_count", {{"count", 0}}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    Dispatch d;
    d.state->need_count = 5;
    d.state->set_screen(screens::Confirm{"http://other.test", "Other", std::nullopt});
    if (c.own_screens) {
      d.own_screens();
    } else {
      d.server_page();
    }
    const Json reply = d.call("main", c.command, c.args);
    if (c.error.empty()) {
      EXPECT_FALSE(reply.value("error", "").starts_with("command ")) << reply.dump();
    } else {
      ASSERT_TRUE(reply.contains("error")) << reply.dump();
      EXPECT_TRUE(reply["error"].get<std::string>().starts_with(c.error)) << reply.dump();
      // The handler did not run.
      EXPECT_EQ(d.state->need_count.load(), 5u);
      EXPECT_EQ(d.screen()["screen"], "confirm");
      EXPECT_FALSE(d.app->restarted);
    }
  }
}

TEST(AppDispatchTest, BytesPayload) {
  Dispatch d;
  d.own_screens();
  std::optional<Json> reply;
  auto send = [&](const std::string& command) {
    reply.reset();
    Json message = {{"cmd", command}, {"args", Json::array({1, 2, 3})}, {"raw", true},
                    {"origin", platform::page_origin(d.local_page())}};
    d.app->channel().on_message(d.app->origin_of("main", d.local_page()), message.dump(),
                                platform::Reply([&](std::string r) { reply = Json::parse(r); }));
    d.settle();
  };
  send("confirm_link");
  EXPECT_EQ(reply, error("command confirm_link expected a value for key yes but the IPC call used a bytes payload"));
  send("screen_state");  // no arguments to read
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->contains("value"));
}

// The tray's need count is capped at 9999; the badge gets the count as the
// page gave it, and 0 clears it.
TEST(AppDispatchTest, SetCount) {
  Dispatch d;
  d.server_page();
  EXPECT_EQ(d.call("main", "set_count", {{"count", 12}}), kNull);
  EXPECT_EQ(d.state->need_count.load(), 12u);
  EXPECT_EQ(d.call("main", "set_count", {{"count", 12000}}), kNull);
  EXPECT_EQ(d.state->need_count.load(), 9999u);
  EXPECT_EQ(d.call("main", "set_count", {{"count", 4294967295ull}}), kNull);
  EXPECT_EQ(d.state->need_count.load(), 9999u);
  EXPECT_EQ(d.call("main", "set_count", {{"count", 0}}), kNull);
  EXPECT_EQ(d.calls("main", "badge "), (std::vector<std::string>{"12", "12000", "4294967295", "none"}));
  // From the meters window: null, and nothing changes.
  d.server_page("meters");
  EXPECT_EQ(d.call("meters", "set_count", {{"count", 3}}), kNull);
  EXPECT_EQ(d.state->need_count.load(), 0u);
  EXPECT_EQ(d.calls("main", "badge ").size(), 4u);
  EXPECT_TRUE(d.calls("meters", "badge ").empty());
}

TEST(AppDispatchTest, MetersPinEchoesThePinnedValue) {
  Dispatch d;
  d.server_page("meters");
  for (bool pinned : {true, false}) {
    EXPECT_EQ(d.call("meters", "meters_pin", {{"pinned", pinned}}), Json({{"value", pinned}}));
    EXPECT_EQ(d.prefs().meters.pinned, pinned);
    EXPECT_EQ(d.window("meters")->state().always_on_top, pinned);
  }
}

TEST(AppDispatchTest, LogPageErrorKeepsTwoThousandCharacters) {
  Dispatch d;
  d.server_page();
  EXPECT_EQ(d.call("main", "log_page_error", {{"text", std::string(2500, 'x')}}), kNull);
  EXPECT_TRUE(d.logged("page error (main): " + std::string(2000, 'x')));
  EXPECT_EQ(d.call("main", "log_page_error", {{"text", "first\nsecond\x1b[2J"}}), kNull);
  EXPECT_TRUE(d.logged("page error (main): first second [2J"));
}

TEST(AppDispatchTest, OpenInMainTakesOnlyServerPaths) {
  Dispatch d;
  d.server_page();
  EXPECT_EQ(d.call("main", "open_in_main", {{"path", "//evil.example/"}}), error("Only a path inside Tolvey."));
  EXPECT_EQ(d.call("main", "open_in_main", {{"path", "https://evil.example/"}}), error("Only a path inside Tolvey."));
  EXPECT_FALSE(d.state->pending_open.get());
  EXPECT_EQ(d.call("main", "open_in_main", {{"path", "/ok"}}), kNull);
}

TEST(AppDispatchTest, CallerChecks) {
  AppFixture f;
  AppState& s = f.make_state();
  const std::string local = f.local_page();
  auto origin = [](std::string label, std::string url, bool local) {
    return platform::CallOrigin{std::move(label), std::move(url), local};
  };
  const std::string own = "Only the app's own screens may ask this.";
  const std::string page = "Only your Tolvey's own page may ask this.";
  const std::string unread = "The page's address could not be read.";
  struct Case {
    platform::CallOrigin caller;
    bool server_chosen;
    std::string own_screen, server_page, either;  // empty: passes
  } cases[] = {
      {origin("main", local, true), false, "", "No server is chosen.", ""},
      {origin("main", local, true), true, "", page, ""},
      {origin("meters", local, true), true, own, page, own},
      {origin("main", "", false), true, unread, unread, own},
      {origin("main", kServer + "/x", false), true, own, "", ""},
      {origin("meters", kServer + "/x", false), true, own, "", ""},
      {origin("other", kServer + "/x", false), true, own, "Not from Tolvey's window.", own},
      {origin("main", kServer + "/x", false), false, own, "No server is chosen.", own},
      {origin("main", "http://tolvey.test:8081/", false), true, own, page, own},
      {origin("main", "https://tolvey.test:8080/", false), true, own, page, own},
      {origin("main", "http://localhost/index.html", false), true, own, page, own},
      // Our scheme's text from a page the window layer does not call local.
      {origin("main", local, false), true, own, page, own},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caller.label + " " + c.caller.url + (c.server_chosen ? " (server chosen)" : ""));
    s.chosen_server.set(c.server_chosen ? std::optional(kServer) : std::nullopt);
    auto text = [](const Status& st) { return st.ok() ? std::string() : st.error(); };
    EXPECT_EQ(text(check_own_screen(s, c.caller)), c.own_screen);
    EXPECT_EQ(text(check_server_page(s, c.caller)), c.server_page);
    EXPECT_EQ(text(check_either(s, c.caller)), c.either);
  }
}

TEST(AppDispatchTest, BothGatesThroughTheChannel) {
  Dispatch d;
  // app_info: the own screens and the server's page in either window.
  d.own_screens();
  Json info = d.call("main", "app_info");
  ASSERT_TRUE(info.contains("value")) << info.dump();
  EXPECT_EQ(info["value"]["window"], "main");
  EXPECT_EQ(info["value"]["server"], kServer);
  EXPECT_EQ(info["value"]["app"], "Tolvey");
  EXPECT_EQ(info["value"]["helper"]["state"], "stopped");
  d.server_page("meters");
  info = d.call("meters", "app_info");
  EXPECT_EQ(info["value"]["window"], "meters");
  // A page of another origin never passes the first gate.
  d.app->load("main", "https://evil.example/");
  EXPECT_EQ(d.call("main", "app_info"), error("Command app_info not allowed by ACL"));

  // The own screens pass the first gate for server-page commands once the
  // server page is allowed; the handler's check refuses them.
  d.own_screens();
  EXPECT_EQ(d.call("main", "which_computer"), error("Only your Tolvey's own page may ask this."));
  // The server's page never reaches the own screens' commands.
  d.server_page();
  EXPECT_EQ(d.call("main", "screen_state"), error("Command screen_state not allowed by ACL"));
  EXPECT_EQ(d.call("main", "quit_app"), error("Command quit_app not allowed by ACL"));
  EXPECT_FALSE(d.state->quitting.load());
}

TEST(AppDispatchTest, NamesAreMatchedExactly) {
  Dispatch d;
  for (const char* name : {"App_info", "APP_INFO", "app_info ", "appinfo", ""}) {
    bool answered = false;
    platform::Call call{name, {}, {"main", d.local_page(), true}, platform::Reply([&](std::string) { answered = true; })};
    EXPECT_FALSE(invoke_handler(d.state, call)) << name;
    EXPECT_FALSE(call.reply.answered()) << name;
  }
}

// Every command answers once: at once for the main-thread ones, after its
// work on the pool for the others; one that fails here says why in a
// sentence of its own, never a gate's refusal.
TEST(AppDispatchTest, OneReplyPerCall) {
  Tolvey server("Home");
  struct Case {
    const char* name;
    bool own_screens;
    Json args;
    bool task;
  } cases[] = {
      {"add_computer_start", false, {{"name", "pc"}}, true},
      {"add_computer_wait", false, Json::object(), true},
      {"app_info", true, Json::object(), false},
      {"bar_gone", false, Json::object(), false},
      {"bar_ready", false, Json::object(), false},
      {"change_server", true, Json::object(), false},
      {"confirm_link", true, {{"yes", false}}, false},
      {"connect_server", true, {{"address", "SERVER"}}, true},
      {"helper_note_seen", false, Json::object(), false},
      {"log_page_error", false, {{"text", "t"}}, false},
      {"meters_pin", false, {{"pinned", true}}, false},
      {"open_in_main", false, {{"path", "/x"}}, false},
      {"open_meters_window", false, Json::object(), false},
      {"quit_app", true, Json::object(), false},
      {"report_build", false, {{"build", "b"}}, false},
      {"screen_state", true, Json::object(), false},
      {"set_count", false, {{"count", 2}}, false},
      {"take_problems", false, Json::object(), false},
      {"takeover_accept", true, Json::object(), true},
      {"takeover_keep", true, Json::object(), false},
      {"trust_folder", false, {{"key", "k"}}, true},
      {"try_again", true, Json::object(), true},
      {"update_later", true, Json::object(), false},
      {"update_restart", false, Json::object(), false},
      {"update_retry", true, Json::object(), false},
      {"update_state", false, Json::object(), false},
      {"voice_cancel", false, {{"session", 1}}, true},
      {"voice_download", false, {{"model", "base.en"}}, true},
      {"voice_download_cancel", false, Json::object(), false},
      {"voice_microphones", false, Json::object(), true},
      {"voice_open_settings", false, {{"code", "mic-denied"}}, false},
      {"voice_set", false, {{"on", true}}, true},
      {"voice_start", false, Json::object(), true},
      {"voice_status", false, Json::object(), true},
      {"voice_stop", false, {{"session", 1}}, true},
      {"which_computer", false, Json::object(), false},
  };
  ASSERT_EQ(std::size(cases), 36u);
  int tasks = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppFixture f;
    f.app->run(nullptr, [&f](platform::App&, platform::RunEvent& e) { run_event(f.state.get(), e); });
    AppState& s = f.make_state();
    f.choose_server(server.address());
    ensure_main_window(s);
    f.app->load("main", c.own_screens ? f.local_page() : server.address() + "/");
    Json args = c.args;
    if (args.contains("address")) args["address"] = server.address();

    std::atomic<int> replies{0};
    std::optional<Json> reply;
    Json message = {{"cmd", c.name}, {"args", args.dump()}, {"raw", false},
                    {"origin", platform::page_origin(f.window("main")->state().url)}};
    f.app->channel().on_message(f.app->origin_of("main", f.window("main")->state().url), message.dump(),
                                platform::Reply([&](std::string r) {
                                  ++replies;
                                  reply = Json::parse(r);
                                }));
    EXPECT_EQ(replies.load(), c.task ? 0 : 1);
    f.settle();
    EXPECT_EQ(replies.load(), 1);
    ASSERT_TRUE(reply);
    EXPECT_NE(*reply, error("The command gave no reply."));
    if (reply->contains("error")) {
      const std::string text = (*reply)["error"];
      EXPECT_FALSE(text.starts_with("Command ")) << text;  // not refused by a gate
      EXPECT_TRUE(text.ends_with(".")) << text;
    }
    tasks += c.task;
  }
  EXPECT_EQ(tasks, 13);
}

TEST(AppDispatchTest, ConfirmLinkWithoutYesKeepsTheConfirmScreen) {
  Dispatch d;
  d.state->set_screen(screens::Confirm{"http://other.test", "Other", "/p"});
  d.own_screens();
  EXPECT_EQ(d.call("main", "confirm_link"), error("command confirm_link missing required key yes"));
  EXPECT_EQ(d.screen(), Json({{"screen", "confirm"}, {"origin", "http://other.test"}, {"name", "Other"}, {"path", "/p"}}));
}

TEST(AppDispatchTest, ChangeServerShowsWhereWithTheChosenAddress) {
  Dispatch d;
  d.own_screens();
  EXPECT_EQ(d.call("main", "change_server"), kNull);
  EXPECT_EQ(d.screen(), Json({{"screen", "where"}, {"address", kServer}, {"error", nullptr}, {"changing", true}}));
  EXPECT_EQ(d.call("main", "screen_state"), Json({{"value", d.screen()}}));
}

TEST(AppDispatchTest, ConnectServerTwiceProbesTwice) {
  Tolvey server("Home");
  AppFixture f;
  AppState& s = f.make_state();
  ensure_main_window(s);
  f.app->load("main", f.local_page());
  auto one = f.app->invoke("main", "connect_server", {{"address", server.address()}});
  auto two = f.app->invoke("main", "connect_server", {{"address", server.address() + "/"}});
  EXPECT_FALSE(one->has_value() || two->has_value());  // replies come after the probes
  f.settle();
  EXPECT_EQ(**one, kNull);
  EXPECT_EQ(**two, kNull);
  EXPECT_FALSE(f.app->restarted);
  EXPECT_EQ(s.server_address(), server.address());
  EXPECT_GE(server.server.requests().size(), 2u);

  auto bad = f.app->invoke("main", "connect_server", {{"address", "  "}});
  f.settle();
  EXPECT_EQ(**bad, error("Type the address you open Tolvey at in a browser."));
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(closed_port());
  auto none = f.app->invoke("main", "connect_server", {{"address", nowhere}});
  f.settle();
  EXPECT_EQ(**none, error("Nothing answered at " + nowhere + "."));
}

}  // namespace
}  // namespace tolvey::apptest
