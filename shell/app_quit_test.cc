// The quit sequence from its entries, once, and the run loop's exit events.
#include <signal.h>

#include <thread>

#include "follow/unpack_helper.h"
#include "shell/app_test_fixture.h"
#include "shell/follow_host.h"
#include "shell/quit.h"
#include "shell/tray.h"
#include "shell/windows.h"
#include "tools/signing/archive_maker.h"

namespace tolvey::apptest {
namespace {

using K = platform::RunEvent::Kind;

// What had happened when each run event arrived.
struct Seen {
  std::string event;
  bool frames_saved, keeper_gone, dictation_stopped, quitting;
};

// An app whose helper runs (the fake helper beside the program) and whose
// run events are recorded before they reach run_event.
struct QuitFixture : AppFixture {
  QuitFixture() : AppFixture({.helper_beside = true}) {
    app->run(nullptr, [this](platform::App&, platform::RunEvent& e) {
      std::string name = e.kind == K::kExit ? "exit" : "request";
      name += e.code ? " " + std::to_string(*e.code) : " none";
      seen.push_back({name, prefs().main_frame.has_value(), !state->keeper.get(), state->download_cancel.load(),
                      state->quitting.load()});
      run_event(state.get(), e);
    });
    AppState& s = make_state();
    ensure_main_window(s);
    create_tray(s);
    start_app_keeper(s);  // no server: the helper starts at once
    track_keeper();
    for (int i = 0; i < 2000 && helper_state_snapshot(s).state != "running"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(helper_state_snapshot(s).state, "running");
    pid = s.keeper.get() ? s.keeper.get()->helper_pid() : std::nullopt;
    EXPECT_TRUE(pid);
  }
  bool helper_gone() const { return pid && ::kill(static_cast<pid_t>(*pid), 0) == -1; }
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : seen) out.push_back(e.event);
    return out;
  }

  std::vector<Seen> seen;
  std::optional<std::int64_t> pid;
};

TEST(AppQuitTest, EveryEntryRunsTheStepsInOrder) {
  for (const char* entry : {"tray", "quit_app", "dialog"}) {
    SCOPED_TRACE(entry);
    QuitFixture f;
    if (std::string(entry) == "tray") {
      f.app->click_tray_item("main", "quit");
    } else if (std::string(entry) == "quit_app") {
      f.load("main", f.local_page());
      EXPECT_EQ(f.call("main", "quit_app"), Json({{"value", nullptr}}));
    } else {
      quit_dialog_answer(*f.state, "Quit");
    }
    f.settle();
    // Frames, helper and dictation were done before the loop was asked to end.
    ASSERT_FALSE(f.seen.empty());
    EXPECT_EQ(f.events(), (std::vector<std::string>{"request 0", "exit 0"}));
    const Seen& first = f.seen.front();
    EXPECT_TRUE(first.frames_saved);
    EXPECT_TRUE(first.keeper_gone);
    EXPECT_TRUE(first.dictation_stopped);
    EXPECT_TRUE(first.quitting);
    EXPECT_TRUE(f.helper_gone());
    EXPECT_TRUE(f.app->loop_quit);
    EXPECT_FALSE(f.app->restarted);
    EXPECT_TRUE(f.app->window_labels().empty());
  }
}

TEST(AppQuitTest, DialogAnswersThatDoNotConfirm) {
  QuitFixture f;
  for (std::optional<std::string> answer : {std::optional<std::string>("Cancel"), std::optional<std::string>(),
                                            std::optional<std::string>("quit"), std::optional<std::string>("No")}) {
    quit_dialog_answer(*f.state, answer);
    f.settle();
  }
  EXPECT_FALSE(f.state->quitting.load());
  EXPECT_TRUE(f.seen.empty());
  EXPECT_TRUE(f.state->keeper.get());
  for (const char* yes : {"Yes", "OK"}) {
    QuitFixture g;
    quit_dialog_answer(*g.state, std::string(yes));
    g.settle();
    EXPECT_TRUE(g.state->quitting.load()) << yes;
    EXPECT_EQ(g.events(), (std::vector<std::string>{"request 0", "exit 0"})) << yes;
  }
}

// The quit question's answer on threads of its own, the tray and quit_app on
// the main thread, all at once: one sequence, one exit, quit_app answered.
TEST(AppQuitTest, ConcurrentEntriesQuitOnce) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    QuitFixture f;
    f.load("main", f.local_page());
    std::atomic<bool> go{false};
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
      threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        quit_dialog_answer(*f.state, "Quit");
        ++done;
      });
    go = true;
    auto reply = f.app->invoke("main", "quit_app");
    f.app->click_tray_item("main", "quit");
    // The main thread keeps serving the window calls of whichever thread won.
    while (done < 4) {
      f.app->run_pending();
      std::this_thread::yield();
    }
    for (auto& t : threads) t.join();
    f.settle();
    EXPECT_EQ(**reply, Json({{"value", nullptr}}));
    EXPECT_EQ(f.events(), (std::vector<std::string>{"request 0", "exit 0"}));
    EXPECT_TRUE(f.helper_gone());
    EXPECT_TRUE(f.prefs().main_frame);
  }
}

TEST(AppQuitTest, QuitAppAfterAQuitBeganOnlyReplies) {
  AppFixture f;
  AppState& s = f.make_state();
  ensure_main_window(s);
  f.load("main", f.local_page());
  s.quitting = true;
  EXPECT_EQ(f.call("main", "quit_app"), Json({{"value", nullptr}}));
  EXPECT_FALSE(f.app->loop_quit);
  EXPECT_FALSE(fs::exists(f.prefs_path()));  // no frames saved
}

TEST(AppQuitTest, RunEventTable) {
  struct Case {
    const char* name;
    bool registered;
    bool quitting;
    K kind;
    std::optional<int> code;
    bool restarting;
    bool prevented;
    bool steps;      // frames saved and keeper stopped
    bool dictation;  // stop_dictation ran
  } cases[] = {
      {"request, no code, before set-up", false, false, K::kExitRequested, std::nullopt, false, true, false, false},
      {"exit before set-up", false, false, K::kExit, 0, false, false, false, false},
      {"request with code before set-up", false, false, K::kExitRequested, 0, false, false, false, false},
      {"request, no code, running", true, false, K::kExitRequested, std::nullopt, false, true, false, false},
      {"request, no code, quitting", true, true, K::kExitRequested, std::nullopt, false, false, false, false},
      {"request with code, running", true, false, K::kExitRequested, 0, false, false, true, true},
      {"request with code, quitting", true, true, K::kExitRequested, 0, false, false, false, true},
      {"exit, running", true, false, K::kExit, std::nullopt, false, false, true, true},
      {"exit, quitting", true, true, K::kExit, 0, false, false, false, true},
      {"restart, running", true, false, K::kExitRequested, 0, true, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppFixture f({.helper_beside = true});
    AppState& s = f.make_state();
    ensure_main_window(s);
    start_app_keeper(s);
    f.track_keeper();
    ASSERT_TRUE(s.keeper.get());
    s.quitting = c.quitting;
    platform::RunEvent e{c.kind, c.code, c.restarting};
    run_event(c.registered ? &s : nullptr, e);
    EXPECT_EQ(e.prevented, c.prevented);
    EXPECT_EQ(f.prefs().main_frame.has_value(), c.steps);
    EXPECT_EQ(!s.keeper.get(), c.steps);
    EXPECT_EQ(s.download_cancel.load(), c.dictation);
    const bool ends = c.registered && (c.code || c.kind == K::kExit);
    EXPECT_EQ(s.quitting.load(), ends || c.quitting);
  }
}

TEST(AppQuitTest, ExitRequestThenExitStopsDictationTwiceAndTheRestOnce) {
  AppFixture f;
  AppState& s = f.make_state();
  ensure_main_window(s);
  platform::RunEvent request{K::kExitRequested, 0, false};
  run_event(&s, request);
  EXPECT_TRUE(s.download_cancel.load());
  EXPECT_TRUE(f.prefs().main_frame);
  fs::remove(f.prefs_path());
  s.download_cancel = false;
  platform::RunEvent exit{K::kExit, 0, false};
  run_event(&s, exit);
  EXPECT_TRUE(s.download_cancel.load());
  EXPECT_FALSE(fs::exists(f.prefs_path()));
}

TEST(AppQuitTest, ClosingTheLastWindowKeepsTheProgramInTheTray) {
  AppFixture f;
  f.app->run(nullptr, [&f](platform::App&, platform::RunEvent& e) { run_event(f.state.get(), e); });
  AppState& s = f.make_state();
  create_tray(s);
  f.choose_server("http://tolvey.test");
  ensure_main_window(s);
  show_meters_window(s);
  f.app->person_closes("meters");
  EXPECT_EQ(f.window("meters"), nullptr);
  // Hidden main and the tray stay; the framework's own exit request is
  // prevented once every window is gone.
  f.app->person_closes("main");
  ASSERT_NE(f.window("main"), nullptr);
  EXPECT_FALSE(f.window("main")->state().visible);
  EXPECT_FALSE(f.app->loop_quit);
  f.window("main")->destroy();  // gone by other means: the last window
  f.settle();
  EXPECT_FALSE(f.app->loop_quit);
  EXPECT_NE(f.app->fake_tray("main"), nullptr);
  EXPECT_FALSE(s.quitting.load());
}

// A quit while a helper archive unpacks (here one of many small files, so
// it runs for a while) ends the unpack before the sequence ends: the process
// ends right after, and no temporary folder may stay in the builds folder.
TEST(AppQuitTest, QuitEndsAnUnpackUnderWayAndLeavesNoTemporaryFolder) {
  AppFixture f;
  AppState& s = f.make_state();
  ensure_main_window(s);
  const std::string build = "0.2.0 (2026-02-01, abc1234)";
  auto entries = helper_entries(build, "linux");
  for (int i = 0; i < 50'000; ++i) entries.push_back({.path = "many/f" + std::to_string(i)});
  const std::string archive = make_tar(entries);
  const fs::path bin = f.home / "bin";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size());
  std::optional<Result<HelperBuild>> got;
  std::thread unpack([&] {
    FollowHost host = follow_host(s);
    got = unpack_helper(host.home, bytes, build, std::nullopt, host.unpack, host.unpack_stop);
  });
  auto temp_folders = [&] {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(bin, ec))
      if (e.path().filename().string().starts_with(".")) names.push_back(e.path().filename().string());
    return names;
  };
  // Under way: its temporary folder holds files.
  for (int i = 0; i < 20'000; ++i) {
    auto names = temp_folders();
    if (!names.empty() && fs::exists(bin / names[0] / "many")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(temp_folders().empty());
  quit_app_now(s);
  EXPECT_TRUE(temp_folders().empty());
  unpack.join();
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(got->ok());
  EXPECT_EQ(got->error(), kUnpackStopped);
  EXPECT_TRUE(temp_folders().empty());
  EXPECT_TRUE(list_builds(f.home).empty());
  // Nor does one begin after the quit.
  FollowHost host = follow_host(s);
  EXPECT_EQ(unpack_helper(host.home, bytes, build, std::nullopt, host.unpack, host.unpack_stop).error(),
            kUnpackStopped);
  EXPECT_FALSE(fs::exists(bin) && !fs::is_empty(bin));
}

}  // namespace
}  // namespace tolvey::apptest
