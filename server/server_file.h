// The server's description file, GET {server}/tolvey-app.json: whether the
// address is a Tolvey at all, whether its format is one this program reads,
// and what it offers (the app's version and update file, its helper build and
// archives).
//
//   auto answer = parse_server_answer(body);
//   if (auto* file = std::get_if<ServerFile>(&answer)) use(file->web);
//   else show(probe_error_text(std::get<ProbeError>(answer), address));
//
// Thread-safety: plain values and a pure function, any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "server/probe_error.h"

namespace tolvey {

struct HelperFile {
  std::string url;        // where the archive lies, on the server's origin
  std::string signature;  // its minisign signature text
  std::uint64_t size = 0;
  std::string sha256;
  bool operator==(const HelperFile&) const = default;
};

struct HelperOffer {
  std::string build;  // build label of the helper the server runs
  std::optional<std::string> commit;
  std::optional<std::string> date;
  std::optional<HelperFile> own;      // the member named kSystemName: the archive this program fetches
  std::optional<HelperFile> windows;  // kept, never fetched here
  std::optional<HelperFile> macos;    // kept, never fetched here
  std::optional<std::string> problem;  // the server's words for why it offers no archive
  bool operator==(const HelperOffer&) const = default;
};

struct Downloads {
  std::optional<std::string> windows;
  std::optional<std::string> macos;
  bool operator==(const Downloads&) const = default;
};

struct AppPart {
  std::optional<std::string> version;            // for systems that `versions` does not name
  std::map<std::string, std::string> versions;   // system name -> version; a repeated key keeps its last value
  std::optional<std::string> update;             // update file address; "{system}" stands for the system name
  Downloads downloads;
  std::optional<HelperOffer> helper;
  bool operator==(const AppPart&) const = default;
};

struct ServerFile {
  std::uint32_t tolvey = 0;  // format number: 0 and 1 are read
  std::string name;
  std::string web;
  std::string api;
  std::string anonKey;
  std::optional<std::uint64_t> schema;
  AppPart app;
  bool operator==(const ServerFile&) const = default;
};

// A server description, or why there is none.
using ServerAnswer = std::variant<ServerFile, ProbeError>;

// Reads an answer's body: the ServerFile, ProbeError NotTolvey (not a
// description) or TooOld (format 2 or more). Members it does not know are
// skipped at every level; a known member given twice, a value of another
// type, null where a member is required, or text after the value refuse it.
[[nodiscard]] ServerAnswer parse_server_answer(std::string_view body);

}  // namespace tolvey
