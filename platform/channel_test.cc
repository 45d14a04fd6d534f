/*
 * Tests the channel through a fake app whose permission check and command handler record every
 * call they see. Setup creates two windows, "main" and "meters", both on the program's local index
 * page, so both pass the check for everything but "secret". Most tests go through the fake app's
 * invoke, emit and window events, and read replies from the slot it returns or what the fake
 * window received. Some tests feed the channel raw message text directly, to reach its parsing and
 * origin rules.
 */
#include "platform/channel.h"

#include <thread>

#include <gtest/gtest.h>

#include "platform/fake/fake_app.h"

namespace tolvey::platform {
namespace {

using fake::FakeApp;
using json = Json;

// An app whose check lets local pages call anything but "secret", and whose
// handler answers "echo" with its arguments and the caller.
struct ChannelTest : ::testing::Test {
  // One "label command" entry per check, in order; the origin test compares the whole list to
  // prove which calls never reached the check.
  std::vector<std::string> checked;
  // Each stored Call holds a copy of its Reply, so a reply the handler leaves open stays
  // unanswered until this vector is cleared.
  std::vector<Call> calls;
  std::unique_ptr<FakeApp> app;

  void SetUp() override {
    AppConfig c;
    // Refuses every command from a non-local page and "secret" from any page, with the same text
    // the channel uses for its own refusals.
    c.check = [this](const CallOrigin& o, std::string_view cmd) -> Status {
      checked.push_back(o.label + " " + std::string(cmd));
      if (!o.local || cmd == "secret") return fail("Command " + std::string(cmd) + " not allowed by ACL");
      return {};
    };
    // "later" claims the call but leaves its reply open; any other unknown name returns false so
    // the channel answers "not found".
    c.handler = [this](Call& call) {
      calls.push_back(call);
      if (call.command == "echo") {
        call.reply.ok({{"args", call.args.json}, {"label", call.origin.label}, {"url", call.origin.url}});
        return true;
      }
      if (call.command == "later") return true;  // answered by the test
      return false;
    };
    app = std::make_unique<FakeApp>(std::move(c));
    for (const char* label : {"main", "meters"}) {
      WindowOptions o;
      o.label = label;
      ASSERT_TRUE(app->create_window(o));
      app->load(label, app->local_url("/index.html"));
    }
  }

  // The reply may be sent by pending work, so it runs before the slot is read; the string "no
  // reply yet" marks a call that got no answer.
  json call(const std::string& label, const std::string& cmd, json args = json::object()) {
    auto slot = app->invoke(label, cmd, std::move(args));
    app->run_pending();
    return slot->value_or(json("no reply yet"));
  }
};

TEST_F(ChannelTest, CommandGetsCallerAndReply) {
  // The handler echoes back the committed page's label and address, and the origin the channel
  // built marks the local page as local.
  json r = call("meters", "echo", {{"a", 1}});
  EXPECT_EQ(r["value"]["args"], json({{"a", 1}}));
  EXPECT_EQ(r["value"]["label"], "meters");
  EXPECT_EQ(r["value"]["url"], "tolvey-app://localhost/index.html");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].origin.local);
}

TEST_F(ChannelTest, CheckRunsFirstForEveryCommand) {
  EXPECT_EQ(call("main", "secret"), json({{"error", "Command secret not allowed by ACL"}}));
  // After this load "main" is a server page, so the check refuses even the framework's own event
  // and window commands before they run.
  app->load("main", "http://127.0.0.1:9/page");
  for (std::string cmd : {"echo", "plugin:event|listen", "plugin:window|close"})
    EXPECT_EQ(call("main", cmd), json({{"error", "Command " + cmd + " not allowed by ACL"}}));
  EXPECT_TRUE(calls.empty());
  // The refused close did not reach the window.
  EXPECT_TRUE(app->fake_window("main"));  // not closed
  EXPECT_EQ(checked.back(), "main plugin:window|close");
}

TEST_F(ChannelTest, UnknownCommandIsAnsweredByTheChannel) {
  // The handler returns false for both; "plugin:event|emit" is framework-shaped but not a command
  // the channel answers itself.
  EXPECT_EQ(call("main", "nothing_here"), json({{"error", "Command nothing_here not found"}}));
  EXPECT_EQ(call("main", "plugin:event|emit"), json({{"error", "Command plugin:event|emit not found"}}));
}

// Messages no relay of ours sends: each gets the channel's error, and the
// handler never sees a value read from them.
TEST_F(ChannelTest, BadMessagesAreRefusedWhole) {
  // Covers a missing or non-string cmd, args that are not JSON text when raw is false, a raw flag
  // that is not a boolean, and raw args that are not an array of whole numbers from 0 to 255.
  const json unread = {{"error", "The call could not be read."}};
  struct Case {
    const char* message;
    json reply;
  };
  const Case cases[] = {
      {"", unread},
      {"not json", unread},
      {"[\"echo\"]", unread},
      {R"({"args":"{}","raw":false})", unread},
      {R"({"cmd":7,"args":"{}","raw":false})", unread},
      {R"({"cmd":"echo","args":"{","raw":false})", unread},
      {R"({"cmd":"echo","args":{"a":1},"raw":false})", unread},
      {R"({"cmd":"echo","args":5,"raw":false})", unread},
      {R"({"cmd":"echo","args":"{}","raw":"yes"})", unread},
      {R"({"cmd":"echo","args":"{}","raw":1})", unread},
      {R"({"cmd":"echo","args":"{}","raw":null})", unread},
      {R"({"cmd":"echo","args":[1,2],"raw":"true"})", unread},
      {R"({"cmd":"echo","raw":true})", unread},
      {R"({"cmd":"echo","args":"AQI=","raw":true})", unread},
      {R"({"cmd":"echo","args":[1,256],"raw":true})", unread},
      {R"({"cmd":"echo","args":[4294967296],"raw":true})", unread},
      {R"({"cmd":"echo","args":[18446744073709551615],"raw":true})", unread},
      {R"({"cmd":"echo","args":[-1],"raw":true})", unread},
      {R"({"cmd":"echo","args":[1.0],"raw":true})", unread},
      {R"({"cmd":"echo","args":["1"],"raw":true})", unread},
      {R"({"cmd":"echo","args":[[1]],"raw":true})", unread},
      // The permission check still comes first.
      {R"({"cmd":"secret","args":5,"raw":"yes"})", {{"error", "Command secret not allowed by ACL"}}},
  };
  for (const Case& c : cases) {
    // Each from the committed page, as the relay sends it.
    json m = json::parse(c.message, nullptr, false);
    // A message that parses as an object gets the committed page's origin added, so only the
    // broken field decides; other text is sent as it is.
    const std::string message =
        m.is_object() ? (m["origin"] = "tolvey-app://localhost", m.dump()) : std::string(c.message);
    std::optional<json> got;
    // The test expects the reply to arrive before on_message returns, since got is read right
    // after.
    app->channel().on_message(app->origin_of("main", app->local_url("/index.html")), message,
                              Reply([&](std::string reply) { got = json::parse(reply); }));
    EXPECT_EQ(got, c.reply) << message;
  }
  // No broken message reached the handler.
  EXPECT_TRUE(calls.empty());
}

TEST_F(ChannelTest, GoodMessagesReachTheHandler) {
  std::optional<json> got;
  // Resets got so each check sees only the reply to its own message.
  auto send = [&](const char* message) {
    got.reset();
    app->channel().on_message(app->origin_of("main", app->local_url("/index.html")), message,
                              Reply([&](std::string reply) { got = json::parse(reply); }));
  };
  // With raw false, args is JSON text that the channel parses into args.json.
  send(R"({"cmd":"echo","args":"{\"a\":1}","raw":false,"origin":"tolvey-app://localhost"})");
  EXPECT_EQ(got, json({{"value", {{"args", {{"a", 1}}}, {"label", "main"}, {"url", "tolvey-app://localhost/index.html"}}}}));
  send(R"({"cmd":"echo","origin":"tolvey-app://localhost"})");  // no args: an empty object
  EXPECT_EQ((*got)["value"]["args"], json::object());
  // With raw true, each array number becomes one byte of args.bytes: 0, 255 and 7 give three
  // bytes.
  send(R"({"cmd":"later","args":[0,255,7],"raw":true,"origin":"tolvey-app://localhost"})");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].args.bytes, std::string("\x00\xff\x07", 3));
  // An empty array gives empty bytes, not no bytes.
  send(R"({"cmd":"later","args":[],"raw":true,"origin":"tolvey-app://localhost"})");
  EXPECT_EQ(calls[3].args.bytes, std::string());
  calls.clear();  // their unanswered replies still reach `got`
}

// A call is judged by the page that sent it: one from a page that has gone
// (its message arriving after the next page committed), or from no named
// page, is refused as not allowed and never reaches the handler.
TEST_F(ChannelTest, CallFromAnotherPageThanTheCommittedOneIsRefused) {
  // A null origin leaves the key out; the CallOrigin always carries the window's current address.
  auto send = [&](const std::string& label, const json& origin) {
    json m = {{"cmd", "echo"}, {"args", "{}"}, {"raw", false}};
    if (!origin.is_null()) m["origin"] = origin;
    std::optional<json> got;
    WebWindow* w = app->native_window(label);
    app->channel().on_message(app->origin_of(label, w->state().url), m.dump(),
                              Reply([&](std::string reply) { got = json::parse(reply); }));
    return got.value_or(json("no reply"));
  };
  const json refused = {{"error", "Command echo not allowed by ACL"}};
  EXPECT_EQ(send("main", "tolvey-app://localhost")["value"]["label"], "main");
  for (const json& origin : {json(), json("http://127.0.0.1:9"), json("null"), json(7),
                             json("tolvey-app://localhost:1"), json("TOLVEY-APP://localhost/")})
    EXPECT_EQ(send("main", origin), refused) << origin;

  // The local page goes, a server page commits, the local page's last call arrives.
  app->load("main", "http://127.0.0.1:9/page");
  EXPECT_EQ(send("main", "tolvey-app://localhost"), refused);
  ASSERT_EQ(calls.size(), 1u);
  // Calls refused for their origin are turned away before the check is asked.
  EXPECT_EQ(checked, std::vector<std::string>{"main echo"});  // never asked about the others

  // Origins as pages see them.
  EXPECT_EQ(page_origin("http://127.0.0.1:9/page?x#y"), "http://127.0.0.1:9");
  // Scheme and host are lowercased and the default port 443 is dropped.
  EXPECT_EQ(page_origin("HTTPS://Example.COM:443/a"), "https://example.com");
  EXPECT_EQ(page_origin("http://[::1]:8787/"), "http://[::1]:8787");
  EXPECT_EQ(page_origin("tolvey-app://localhost/index.html"), "tolvey-app://localhost");
  // A blob address takes the origin of the address inside it.
  EXPECT_EQ(page_origin("blob:https://t.example/0b1e"), "https://t.example");
  for (const char* opaque : {"about:blank", "data:text/html,x", "file:///tmp/x", "not an address", ""})
    EXPECT_EQ(page_origin(opaque), "null") << opaque;
}

TEST_F(ChannelTest, ReplyIsSentExactlyOnceFromAnyThread) {
  // Without run_pending the handler has already seen the call, and "later" left the reply open.
  auto slot = app->invoke("main", "later");
  ASSERT_EQ(calls.size(), 1u);
  Reply reply = calls[0].reply;
  calls.clear();  // the test's copy is the last one
  // The thread's copy answers first, so the later error() is dropped and the slot keeps 7.
  std::thread([reply] {
    reply.ok(7);
    reply.error("too late");
  }).join();
  EXPECT_EQ(*slot, json({{"value", 7}}));
  EXPECT_TRUE(reply.answered());
}

TEST_F(ChannelTest, ForgottenReplyStillAnswers) {
  auto slot = app->invoke("main", "later");
  // With the stored Call gone no copy of the reply is left, so the channel sends its fallback
  // error.
  calls.clear();  // drops the last copy unanswered
  EXPECT_EQ(*slot, json({{"error", "The command gave no reply."}}));
}

TEST_F(ChannelTest, EventsReachOnlyTheirWindow) {
  // Each listen answers with a numeric subscription id; main names an "Any" target, meters gives
  // none.
  json m = call("main", "plugin:event|listen", {{"event", "ping"}, {"target", {{"kind", "Any"}}}, {"handler", 5}});
  json n = call("meters", "plugin:event|listen", {{"event", "ping"}, {"handler", 9}});
  ASSERT_TRUE(m["value"].is_number());
  app->emit_to("meters", "ping", {{"n", 1}});
  app->run_pending();
  EXPECT_TRUE(app->fake_window("main")->delivered.empty());
  ASSERT_EQ(app->fake_window("meters")->delivered.size(), 1u);
  EXPECT_EQ(app->fake_window("meters")->delivered[0],
            json({{"handler", 9}, {"event", {{"event", "ping"}, {"id", n["value"]}, {"payload", {{"n", 1}}}}}}));

  // Emitting to every window reaches both ping subscribers; "other" has none, so nothing more
  // arrives.
  app->emit("ping", 2);
  app->emit("other", 3);
  EXPECT_EQ(app->fake_window("main")->delivered.size(), 1u);
  EXPECT_EQ(app->fake_window("meters")->delivered.size(), 2u);

  // Unlisten names the event and the id from listen, and answers with a null value.
  EXPECT_EQ(call("main", "plugin:event|unlisten", {{"event", "ping"}, {"eventId", m["value"]}}),
            json({{"value", nullptr}}));
  app->emit("ping", 4);
  EXPECT_EQ(app->fake_window("main")->delivered.size(), 1u);
}

TEST_F(ChannelTest, NewPageDropsSubscriptionsAndEventsWaitForItsLoad) {
  call("main", "plugin:event|listen", {{"event", "ping"}, {"handler", 1}});
  // The page goes: its subscriptions with it. The next one is still loading.
  WindowEvent committed{WindowEvent::Kind::kLoadCommitted};
  // A commit drops handler 1 and marks the page not ready, so the next emit waits.
  app->window_event("main", committed);
  app->emit("ping", "early");
  EXPECT_TRUE(app->fake_window("main")->delivered.empty());
  // Listening while the page loads registers handler 2 right away.
  call("main", "plugin:event|listen", {{"event", "ping"}, {"handler", 2}});
  WindowEvent finished{WindowEvent::Kind::kLoadFinished};
  app->window_event("main", finished);
  // On load the waiting event goes once, to handler 2 only.
  ASSERT_EQ(app->fake_window("main")->delivered.size(), 1u);
  EXPECT_EQ(app->fake_window("main")->delivered[0]["handler"], 2);
  EXPECT_EQ(app->fake_window("main")->delivered[0]["event"]["payload"], "early");
}

// A kept answer goes only to a page whose calls of the command pass the
// check, once it has loaded, and again to every later page that may have it.
TEST_F(ChannelTest, KeptAnswersGoToPagesThatMayCallTheCommand) {
  // The kept answers the fake window received, each with origin, command and the reply the page
  // would see.
  auto kept = [&](const char* label) { return app->fake_window(label)->kept; };
  const json local_kept = {{"origin", "tolvey-app://localhost"}, {"command", "poll"},
                           {"reply", {{"value", {{"n", 1}}}}}};
  app->keep_answer("main", "poll", {{"n", 1}});
  // The check refuses "secret" on every page, so it is never handed out.
  app->keep_answer("main", "secret", 2);  // the check refuses it everywhere
  app->run_pending();
  EXPECT_EQ(kept("main"), std::vector<json>{local_kept});
  // Answers kept for "main" never reach "meters".
  EXPECT_TRUE(kept("meters").empty());

  // A page of another origin loads: it may not call "poll" and gets nothing.
  app->load("main", "https://elsewhere.example/");
  // The foreign page fails the check for "poll", so nothing is added.
  EXPECT_EQ(kept("main").size(), 1u);

  // A local page again: it gets the answer once it has loaded.
  WindowEvent committed{WindowEvent::Kind::kLoadCommitted};
  // The local address is set before the commit, so the committed page's origin is local again.
  app->fake_window("main")->state_.url = app->local_url("/index.html");
  app->window_event("main", committed);
  app->keep_answer("main", "poll", {{"n", 3}});
  app->run_pending();
  // The value kept during the load is not handed out yet.
  EXPECT_EQ(kept("main").size(), 1u);
  WindowEvent finished{WindowEvent::Kind::kLoadFinished};
  app->window_event("main", finished);
  ASSERT_EQ(kept("main").size(), 2u);
  // On load the page gets the latest kept value, {"n":3}, not the first.
  EXPECT_EQ(kept("main")[1]["reply"], json({{"value", {{"n", 3}}}}));
}

TEST_F(ChannelTest, WindowCommandsWorkTheCallersWindowOnly) {
  // The label argument may name only the caller's own window; naming another one is refused.
  EXPECT_EQ(call("meters", "plugin:window|minimize", {{"label", "meters"}}), json({{"value", nullptr}}));
  EXPECT_EQ(app->fake_window("meters")->calls.back(), "minimize");
  EXPECT_EQ(call("meters", "plugin:window|close", {{"label", "main"}}),
            json({{"error", "A page may only work its own window."}}));
  EXPECT_EQ(call("main", "plugin:window|is_minimized"), json({{"value", false}}));
  // is_minimized reads the caller's window: meters was minimized above, main was not.
  EXPECT_EQ(call("meters", "plugin:window|is_minimized"), json({{"value", true}}));
  app->fake_window("main")->state_.inner_size = {1200, 800};
  app->fake_window("main")->state_.scale = 2;
  // Size and scale come from the fake window's state as set here; the fake reports one monitor.
  EXPECT_EQ(call("main", "plugin:window|inner_size")["value"], json({{"width", 1200}, {"height", 800}}));
  EXPECT_EQ(call("main", "plugin:window|scale_factor")["value"], 2);
  EXPECT_EQ(call("main", "plugin:window|available_monitors")["value"].size(), 1u);
}

TEST_F(ChannelTest, WindowCloseAsksTheProgramFirst) {
  bool keep = true;
  // A close request reaches the window's event handler, and prevent_close keeps the window open.
  app->window("main")->on_event([&](const Window&, WindowEvent& ev) {
    if (ev.kind == WindowEvent::Kind::kCloseRequested) ev.prevent_close = keep;
  });
  // Even a prevented close answers with a null value.
  EXPECT_EQ(call("main", "plugin:window|close"), json({{"value", nullptr}}));
  EXPECT_FALSE(app->fake_window("main")->destroyed);
  keep = false;
  // "meters" has no handler that prevents closing, so it closes and the window lookup finds
  // nothing.
  call("meters", "plugin:window|close");
  EXPECT_FALSE(app->window("meters"));
}

// The argument readers of handlers, with the channel's texts.
TEST(ArgsTest, KindsAndTheirErrors) {
  // Builds a Call with JSON args, no bytes, an empty origin and a Reply that answers nowhere.
  auto with = [](json args) { return Call{"cmd", Args{std::move(args), std::nullopt}, {}, {}}; };
  EXPECT_EQ(arg_text(with({{"a", "x"}}), "a").value(), "x");
  EXPECT_EQ(arg_text(with(json::object()), "a").error(), "command cmd missing required key a");
  EXPECT_EQ(arg_text(with({{"a", 1}}), "a").error(),
            "command cmd got a bad value for key a: expected a string, got a number");
  EXPECT_EQ(arg_bool(with({{"yes", true}}), "yes").value(), true);
  EXPECT_EQ(arg_bool(with(json::object()), "yes").error(), "command cmd missing required key yes");
  // The string "true" is not read as a boolean.
  EXPECT_FALSE(arg_bool(with({{"yes", "true"}}), "yes"));

  EXPECT_EQ(arg_u32(with(json::parse(R"({"n":4294967295})")), "n").value(), 4294967295u);
  EXPECT_EQ(arg_u32(with(json::parse(R"({"n":0})")), "n").value(), 0u);
  // Refuses fractions, negatives, anything above 4294967295, numbers written as decimals or
  // exponents even when whole, strings and null.
  for (const char* bad : {R"({"n":3.5})", R"({"n":-1})", R"({"n":4294967296})", R"({"n":1e2})",
                          R"({"n":3.0})", R"({"n":"3"})", R"({"n":null})"})
    EXPECT_FALSE(arg_u32(with(json::parse(bad)), "n")) << bad;

  // A null value and a missing key both read as no value; a value of the wrong type is an error.
  EXPECT_EQ(arg_opt_text(with({{"name", nullptr}}), "name").value(), std::nullopt);
  EXPECT_EQ(arg_opt_text(with(json::object()), "name").value(), std::nullopt);
  EXPECT_EQ(arg_opt_text(with({{"name", "n"}}), "name").value(), "n");
  EXPECT_FALSE(arg_opt_text(with({{"name", false}}), "name"));
  EXPECT_EQ(arg_opt_bool(with({{"on", false}}), "on").value(), false);
  EXPECT_FALSE(arg_opt_bool(with({{"on", 0}}), "on"));

  // When the call carries bytes, every reader fails with a text naming the key.
  Call bytes{"cmd", Args{json(), std::string("\x01\x02")}, {}, {}};
  EXPECT_EQ(arg_text(bytes, "key").error(),
            "command cmd expected a value for key key but the IPC call used a bytes payload");
}

}  // namespace
}  // namespace tolvey::platform
