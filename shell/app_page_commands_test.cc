// The server page's helper commands through the real dispatch, with the fake
// helper as the app's own helper (a real child) and a recording launcher in
// place of the terminal.
#include <memory>

#include "common/fileio.h"
#include "platform/fake/recording_launcher.h"
#include "shell/app_test_fixture.h"
#include "shell/start.h"

namespace tolvey::apptest {
namespace {

using namespace std::chrono_literals;

const std::string kServer = "http://tolvey.test:8080";
const std::string kAnonKey = "anon-9f2c71d0e4";

Json error(const std::string& text) { return {{"error", text}}; }
Json value(Json v) { return {{"value", std::move(v)}}; }

ServerFile server_file() {
  ServerFile file;
  file.tolvey = 1;
  file.name = "Home";
  file.web = "https://web.test";
  file.api = "https://api.test";
  file.anonKey = kAnonKey;
  return file;
}

// The server's page in "main", a recording launcher with xterm as the only
// terminal, and (unless `own_helper` is false) the fake helper running as
// the app's own, behaving as `scenario` says.
struct PageApp : AppFixture {
  explicit PageApp(const Json& scenario, bool own_helper = true) : AppFixture({.helper_beside = true}) {
    write_text(home / "fake-helper.json", scenario.dump());
    write_text(root / "bin" / "xterm", "#!/bin/sh\n");
    fs::permissions(root / "bin" / "xterm", fs::perms::owner_all);
    AppState& s = make_state();
    s.page_services.launcher = launcher;
    s.page_services.terminal_lookup = platform::TerminalLookup{(root / "bin").string(), std::nullopt};
    choose_server(kServer);
    server_page_shown(kServer);
    if (!own_helper) return;
    follow_store().mark_checked();
    start_app_keeper(s);
    track_keeper();
    EXPECT_TRUE(pump_until(*this, [&] { return helper_state_snapshot(s).state == "running"; }));
  }
  Json page_call(const std::string& command, Json args = Json::object()) { return call("main", command, std::move(args)); }
  // The requests the helper got with this "cmd".
  std::vector<Json> received(const std::string& cmd) const {
    std::vector<Json> out;
    const auto text = read_file(home / "fake-helper-received.jsonl").value_or("");
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      Json line = Json::parse(Json::parse(text.substr(at, end - at))["line"].get<std::string>());
      if (line["cmd"] == cmd) out.push_back(line);
    }
    return out;
  }
  std::shared_ptr<platform::fake::RecordingLauncher> launcher = std::make_shared<platform::fake::RecordingLauncher>();
};

TEST(PageCommandsTest, TrustFolderChecksInOrderAndOpensOnlyAFolder) {
  TestDir repos;
  const fs::path repo = repos / "my repo 'x' $(touch pwned)";
  fs::create_directories(repo);
  write_text(repos / "notes.txt", "");
  const std::string key200(200, 'k');
  PageApp f(Json{{"folders",
              {{"Repo-1_a:b.c", repo.string()},
               {"file", (repos / "notes.txt").string()},
               {"null", nullptr},
               {"number", 5},
               {"list", Json::array({repo.string()})}}}});

  const struct {
    std::string key;
    Json reply;
    bool asked;  // whether the helper was asked
  } cases[] = {
      {std::string(201, 'k'), error("Not a repo key."), false},
      {"a/b", error("Not a repo key."), false},
      {"a b", error("Not a repo key."), false},
      {"caf\xc3\xa9", error("Not a repo key."), false},
      {"", error("Not a repo key."), false},
      {key200, error("The helper does not know that repo."), true},  // not among its folders
      {"null", error("The helper does not know that repo."), true},
      {"number", error("The helper does not know that repo."), true},
      {"list", error("The helper does not know that repo."), true},
      {"file", error((repos / "notes.txt").string() + " is not a folder on this computer."), true},
      {"Repo-1_a:b.c", value(nullptr), true},
  };
  for (const auto& c : cases) {
    const std::size_t before = f.received("folder").size();
    EXPECT_EQ(f.page_call("trust_folder", {{"key", c.key}}), c.reply) << c.key;
    const auto got = f.received("folder");
    ASSERT_EQ(got.size(), before + (c.asked ? 1 : 0)) << c.key;
    if (c.asked) {
      EXPECT_EQ(got.back()["key"], c.key);
    }
  }
  // One terminal, in the folder, which appears nowhere else.
  const auto launches = f.launcher->launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].program, f.root / "bin" / "xterm");
  EXPECT_EQ(launches[0].working_folder, repo);
  for (const auto& a : launches[0].args) EXPECT_EQ(a.find("repo"), std::string::npos) << a;

  // The terminal that cannot start gives the system's text.
  f.launcher->fail_with("Permission denied");
  EXPECT_EQ(f.page_call("trust_folder", {{"key", "Repo-1_a:b.c"}}), error("Permission denied"));

  // The guard comes first: the own screens get its text even for a bad key.
  f.app->load("main", f.local_page());
  EXPECT_EQ(f.page_call("trust_folder", {{"key", "a/b"}}), error("Only your Tolvey's own page may ask this."));
  EXPECT_EQ(f.page_call("add_computer_wait"), error("Only your Tolvey's own page may ask this."));
  EXPECT_EQ(f.launcher->launches().size(), 2u);
}

TEST(PageCommandsTest, AddingThisComputer) {
  PageApp f(Json{{"collectDelayMs", 0}, {"echo", true}});
  AppState& s = *f.state;
  // A bad name is refused before the server's file is looked at.
  EXPECT_EQ(f.page_call("add_computer_start", {{"name", "Desk\tPC"}}),
            error("That name is too long, or has characters a name cannot have."));
  EXPECT_EQ(f.page_call("add_computer_start", {{"name", "Desk"}}), error("The server's file was not read yet."));
  EXPECT_TRUE(f.received("login-start").empty());
  s.server_file.set(server_file());

  EXPECT_EQ(f.page_call("add_computer_start", {{"name", "  Desk PC \xe3\x80\x80"}}),
            value({{"code", "TOLV-4821"}, {"name", "Desk PC"}, {"system", "linux"}}));
  EXPECT_EQ(f.page_call("add_computer_start", {{"name", " \t "}}),
            value({{"code", "TOLV-4821"}, {"name", "Desk PC"}, {"system", "linux"}}));
  const auto starts = f.received("login-start");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0]["name"], "Desk PC");
  EXPECT_EQ(starts[0]["anonKey"], kAnonKey);
  EXPECT_EQ(starts[0]["api"], "https://api.test");
  EXPECT_EQ(starts[0]["web"], "https://web.test");
  EXPECT_FALSE(starts[1].contains("name"));

  EXPECT_EQ(f.page_call("add_computer_wait"), value({{"id", "computer-1"}, {"name", "Desk PC"}}));
  EXPECT_EQ(f.received("login-collect").size(), 1u);

  // The helper echoed every line into the log: the key never reached it.
  EXPECT_GT(f.logged_starting("helper said (not a line of ours): echo: "), 0);
  const auto log = read_file(f.data / "tolvey-app.log").value_or("");
  EXPECT_EQ(log.find(kAnonKey), std::string::npos);
  EXPECT_EQ(s.problems.take().dump().find(kAnonKey), std::string::npos);
}

TEST(PageCommandsTest, HelperAnswersThatAreNotEnough) {
  PageApp f(Json{{"collectDelayMs", 0},
             {"collectComputer", nullptr},
             {"noReply", Json::array({"folder"})},
             {"replies", {{"login-start", {{"code", nullptr}, {"system", 3}}}}}});
  f.state->server_file.set(server_file());
  f.state->page_services.folder_limit = 50ms;
  // No computer named by the helper nor by machine.json.
  EXPECT_EQ(f.page_call("add_computer_wait"), value(nullptr));
  EXPECT_EQ(f.page_call("add_computer_start"), value({{"code", ""}, {"name", "This computer"}, {"system", ""}}));
  EXPECT_EQ(f.page_call("trust_folder", {{"key", "k"}}), error("The helper did not answer in time."));
  EXPECT_TRUE(f.launcher->launches().empty());
}

TEST(PageCommandsTest, TheWaitsAreTheGivenOnes) {
  PageApp f(Json{{"noReply", Json::array({"login-start", "login-collect"})}});
  f.state->server_file.set(server_file());
  f.state->page_services.add_computer_limits = {50ms, 80ms};
  EXPECT_EQ(f.page_call("add_computer_start"), error("The helper did not answer in time."));
  EXPECT_EQ(f.page_call("add_computer_wait"), error("The helper did not answer in time."));
  EXPECT_EQ(f.received("login-collect").size(), 1u);
  // Unless a test shortens them, the helper gets 10, 30 and 660 seconds.
  const PageServices defaults;
  EXPECT_EQ(defaults.folder_limit, 10s);
  EXPECT_EQ(defaults.add_computer_limits.start, 30s);
  EXPECT_EQ(defaults.add_computer_limits.collect, 660s);
}

TEST(PageCommandsTest, WithoutAHelperOfTheAppsOwn) {
  TestDir repos;
  PageApp f(Json{{"folders", {{"k", repos.path().string()}}}}, /*own_helper=*/false);
  f.state->server_file.set(server_file());
  const Json no_helper = error("The helper is not run by this app.");
  EXPECT_EQ(f.page_call("trust_folder", {{"key", "k"}}), no_helper);
  EXPECT_EQ(f.page_call("trust_folder", {{"key", "k/"}}), error("Not a repo key."));
  EXPECT_EQ(f.page_call("add_computer_start", {{"name", "Box"}}), no_helper);
  EXPECT_EQ(f.page_call("add_computer_wait"), no_helper);
  EXPECT_TRUE(f.launcher->launches().empty());
}

}  // namespace
}  // namespace tolvey::apptest
