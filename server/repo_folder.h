// Opening a repository's folder in a terminal: the repository key's check,
// the helper's "folder" request, and the terminal started in the folder the
// helper named. Nothing is opened unless every step succeeds.
//
//   if (!is_repo_key(key)) return fail(kNotRepoKey);
//   auto reply = trust_folder_blocking(keeper, key, kFolderLimit);
//   auto folder = folder_of_reply(*reply);
//   Status st = open_terminal_in_folder(launcher, *folder, TerminalLookup::current());
//
// Thread-safety: any thread; trust_folder_blocking waits for the helper, so
// it belongs on a thread that may wait.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "platform/launcher.h"
#include "platform/terminal.h"
#include "server/keeper.h"

namespace tolvey {

inline constexpr const char* kNotRepoKey = "Not a repo key.";
inline constexpr const char* kUnknownRepo = "The helper does not know that repo.";
inline constexpr std::chrono::milliseconds kFolderLimit{10'000};

// 1 to 200 bytes, each an ASCII letter or digit or one of "-_:.".
bool is_repo_key(std::string_view key);

// Asks the helper for the folder of the repository `key`.
Result<Json> trust_folder_blocking(const KeeperHandle& keeper, const std::string& key,
                                   std::chrono::milliseconds limit);

// The reply's text "folder"; nothing when it is missing or not a text.
std::optional<std::string> folder_of_reply(const Json& reply);

// Starts the desktop's terminal in `folder`, which must be an existing
// directory given by its full path ("{} is not a folder on this computer."
// otherwise); returns once the terminal runs, without waiting for it.
Status open_terminal_in_folder(platform::Launcher& launcher, const std::string& folder,
                               const platform::TerminalLookup& lookup);

}  // namespace tolvey
