// A stand-in for the helper program, for tests and development runs. It
// speaks the helper's JSON-lines protocol and takes its behaviour from
// "fake-helper.json" in its working folder (the helper's home); without one it
// behaves like a healthy helper: it says hello as "running" and ends on
// "stop" or when its input closes.
//
// Scenario members (all optional):
//   "exitAtOnce": n        exit at once with code n
//   "state": "running"     the state of the hello report ("held" with the
//                          reason when TOLVEY_APP_HOLD is set)
//   "busyPid": n           report "busy" with this process id
//   "hello": false         say no hello
//   "computer": {...}      the hello's "computer"
//   "detail": "..."        the hello's "detail"
//   "reports": [{...}]     more reports (or any objects) after the hello
//   "out": ["line", {"hex": "ff00"}]   raw output lines after the reports
//   "err": ["line"]        lines on standard error
//   "crlf": true           end output lines with "\r\n"
//   "closeOutput": true    close standard output after the lines, run on
//   "onStop": "ignore"     neither answer nor end on "stop"
//   "onEof": "ignore"      keep running when the input closes
//   "replyDelayMs": n      wait before every reply
//   "noReply": ["cmd"]     never answer these
//   "refuse": {"cmd": "why"}   answer ok false with this error
//   "replies": {"cmd": {...}}  members added to the answer
//   "exitAfterMs": n, "exitCode": n   end by itself after a while
//   "echo": true           write each received line back, prefixed "echo: "
//   "readInput": false     never read the input (so writes to it block)
//   "folders": {"key": v}  the "folder" request's answers: the member "folder"
//                          is v (any value), absent for other keys; without
//                          it, "repos/<key>" in its working folder, made then
//   "collectDelayMs": n    wait before answering "login-collect" (1500)
//   "collectComputer": v   the computer "login-collect" reports (null: none)
//   "leaveChild": n        after the lines, start a child that keeps the
//                          standard streams open for n ms, then exit with
//                          "exitCode"; the child's pid goes to
//                          "fake-helper-children.jsonl"
//
// "login-start" answers a code, the given name (else "This computer") and
// "linux"; "login-collect" then reports the computer (by default
// {"id":"computer-1","name":<that name>}) in a state report before its answer.
//
// It records every start in "fake-helper-runs.jsonl" (pid, arguments, working
// folder, environment, open descriptors) and every received line in
// "fake-helper-received.jsonl".
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

using nlohmann::ordered_json;
namespace fs = std::filesystem;

extern char** environ;

namespace {

ordered_json scenario = ordered_json::object();
std::string line_end = "\n";

ordered_json read_json_file(const fs::path& p) {
  std::ifstream in(p);
  if (!in) return ordered_json();
  return ordered_json::parse(in, nullptr, false);
}

void append_record(const char* file, const ordered_json& record) {
  std::ofstream out(file, std::ios::app);
  out << record.dump() << "\n";
}

void write_out(const std::string& bytes) {
  std::string all = bytes + line_end;
  const char* p = all.data();
  std::size_t left = all.size();
  while (left > 0) {
    ssize_t n = ::write(1, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void send(const ordered_json& v) { write_out(v.dump()); }

std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

ordered_json open_fds() {
  ordered_json fds = ordered_json::array();
  if (DIR* d = ::opendir("/proc/self/fd")) {
    int own = ::dirfd(d);
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.' && std::atoi(e->d_name) != own) fds.push_back(std::atoi(e->d_name));
    ::closedir(d);
  }
  return fds;
}

void record_start(int argc, char** argv) {
  ordered_json rec;
  rec["pid"] = ::getpid();
  rec["args"] = ordered_json::array();
  for (int i = 1; i < argc; ++i) rec["args"].push_back(argv[i]);
  rec["cwd"] = fs::current_path().string();
  rec["fds"] = open_fds();
  rec["pgid"] = ::getpgrp();
  ordered_json env = ordered_json::object();
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  rec["env"] = env;
  append_record("fake-helper-runs.jsonl", rec);
}

std::string own_build() {
  auto self = fs::read_symlink("/proc/self/exe");
  ordered_json info = read_json_file(self.parent_path() / "helper.json");
  if (info.is_object() && info.contains("build") && info["build"].is_string())
    return info["build"].get<std::string>();
  return "";
}

bool member_is(const char* name, const char* value) {
  return scenario.contains(name) && scenario[name] == value;
}

[[noreturn]] void run_forever() {
  for (;;) ::pause();
}

std::string login_name = "This computer";

// The answer's members for the requests of the server page's commands.
ordered_json page_request_members(const std::string& cmd, const ordered_json& request) {
  ordered_json members = ordered_json::object();
  if (cmd == "folder") {
    std::string key = request.value("key", "");
    if (scenario.contains("folders")) {
      if (scenario["folders"].contains(key)) members["folder"] = scenario["folders"][key];
    } else if (!key.empty() && key != "." && key != ".." && key.find('/') == std::string::npos) {
      fs::path folder = fs::current_path() / "repos" / key;
      std::error_code ec;
      fs::create_directories(folder, ec);
      members["folder"] = folder.string();
    }
  } else if (cmd == "login-start") {
    if (request.contains("name") && request["name"].is_string()) login_name = request["name"];
    members["code"] = "TOLV-4821";
    members["name"] = login_name;
    members["system"] = "linux";
  } else if (cmd == "login-collect") {
    std::this_thread::sleep_for(std::chrono::milliseconds(scenario.value("collectDelayMs", 1500)));
    ordered_json report;
    report["event"] = "state";
    report["state"] = "running";
    report["computer"] = scenario.contains("collectComputer")
                             ? scenario["collectComputer"]
                             : ordered_json{{"id", "computer-1"}, {"name", login_name}};
    send(report);
  }
  return members;
}

void answer(const ordered_json& request) {
  std::string cmd = request.value("cmd", "");
  ordered_json id = request.contains("id") ? request["id"] : ordered_json(nullptr);
  if (cmd == "stop" && member_is("onStop", "ignore")) return;
  if (scenario.contains("noReply"))
    for (const auto& c : scenario["noReply"])
      if (c == cmd) return;
  if (scenario.contains("replyDelayMs"))
    std::this_thread::sleep_for(std::chrono::milliseconds(scenario["replyDelayMs"].get<int>()));
  ordered_json reply;
  reply["reply"] = id;
  if (scenario.contains("refuse") && scenario["refuse"].contains(cmd)) {
    reply["ok"] = false;
    reply["error"] = scenario["refuse"][cmd];
  } else {
    reply["ok"] = true;
    const ordered_json members = page_request_members(cmd, request);
    for (auto& [k, v] : members.items()) reply[k] = v;
    if (scenario.contains("replies") && scenario["replies"].contains(cmd))
      for (auto& [k, v] : scenario["replies"][cmd].items()) reply[k] = v;
  }
  send(reply);
  if (cmd == "stop") std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  record_start(argc, argv);
  ordered_json s = read_json_file("fake-helper.json");
  if (s.is_object()) scenario = s;
  if (scenario.contains("exitAtOnce")) return scenario["exitAtOnce"].get<int>();
  if (scenario.value("crlf", false)) line_end = "\r\n";

  if (scenario.contains("exitAfterMs")) {
    int ms = scenario["exitAfterMs"].get<int>();
    int code = scenario.value("exitCode", 0);
    std::thread([ms, code] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      std::_Exit(code);
    }).detach();
  }

  for (const auto& e : scenario.value("err", ordered_json::array())) {
    std::string text = e.get<std::string>() + "\n";
    (void)!::write(2, text.data(), text.size());
  }

  if (scenario.value("hello", true)) {
    ordered_json hello;
    hello["event"] = "hello";
    hello["state"] = scenario.value("state", "running");
    hello["version"] = "0.0.0-fake";
    hello["build"] = own_build();
    hello["working"] = 0;
    if (scenario.contains("computer")) hello["computer"] = scenario["computer"];
    if (scenario.contains("detail")) hello["detail"] = scenario["detail"];
    if (scenario.contains("busyPid")) {
      hello["state"] = "busy";
      hello["busyPid"] = scenario["busyPid"];
    }
    if (const char* hold = std::getenv("TOLVEY_APP_HOLD")) {
      hello["state"] = "held";
      hello["detail"] = hold;
    }
    send(hello);
  }
  for (const auto& r : scenario.value("reports", ordered_json::array())) send(r);
  for (const auto& o : scenario.value("out", ordered_json::array())) {
    if (o.is_string()) write_out(o.get<std::string>());
    else if (o.is_object() && o.contains("hex")) write_out(from_hex(o["hex"].get<std::string>()));
  }
  if (scenario.value("closeOutput", false)) ::close(1);
  if (scenario.contains("leaveChild")) {
    const int ms = scenario["leaveChild"].get<int>();
    const pid_t child = ::fork();
    if (child == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      ::_exit(0);
    }
    ordered_json rec;
    rec["pid"] = child;
    append_record("fake-helper-children.jsonl", rec);
    return scenario.value("exitCode", 0);
  }

  if (!scenario.value("readInput", true)) run_forever();
  std::string line;
  while (std::getline(std::cin, line)) {
    ordered_json rec;
    rec["pid"] = ::getpid();
    rec["line"] = line;
    append_record("fake-helper-received.jsonl", rec);
    if (scenario.value("echo", false)) write_out("echo: " + line);
    ordered_json request = ordered_json::parse(line, nullptr, false);
    if (request.is_object()) answer(request);
  }
  if (member_is("onEof", "ignore")) run_forever();
  return 0;
}
