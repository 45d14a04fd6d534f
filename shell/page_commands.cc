#include "shell/page_commands.h"

#include "server/add_computer.h"
#include "server/helper_state.h"
#include "server/repo_folder.h"

namespace tolvey {

Result<Json> cmd_trust_folder(AppState& s, platform::Call& call) {
  auto key = platform::arg_text(call, "key");
  if (!key) return std::move(key).take_error();
  if (!is_repo_key(*key)) return fail(kNotRepoKey);
  const KeeperHandle keeper = s.keeper.get();
  if (!keeper) return fail(kNoOwnHelper);
  auto reply = trust_folder_blocking(keeper, *key, s.page_services.folder_limit);
  if (!reply) return std::move(reply).take_error();
  const auto folder = folder_of_reply(*reply);
  if (!folder) return fail(kUnknownRepo);
  const platform::TerminalLookup lookup =
      s.page_services.terminal_lookup.value_or(platform::TerminalLookup::current());
  if (Status opened = open_terminal_in_folder(*s.page_services.launcher, *folder, lookup); !opened)
    return std::move(opened).take_error();
  return Json(nullptr);
}

Result<Json> cmd_add_computer_start(AppState& s, platform::Call& call) {
  auto given = platform::arg_opt_text(call, "name");
  if (!given) return std::move(given).take_error();
  auto name = check_computer_name(*given);
  if (!name) return std::move(name).take_error();
  const std::optional<ServerFile> file = s.server_file.get();
  if (!file) return fail(kNoServerFile);
  const KeeperHandle keeper = s.keeper.get();
  if (!keeper) return fail(kNoOwnHelper);
  auto reply = add_computer_start_blocking(keeper, file->web, file->api, file->anonKey, *name,
                                           s.page_services.add_computer_limits.start);
  if (!reply) return std::move(reply).take_error();
  return write_add_computer(add_computer_reply_of(*reply));
}

Result<Json> cmd_add_computer_wait(AppState& s, platform::Call&) {
  const KeeperHandle keeper = s.keeper.get();
  if (!keeper) return fail(kNoOwnHelper);
  auto reply = add_computer_wait_blocking(keeper, s.page_services.add_computer_limits.collect);
  if (!reply) return std::move(reply).take_error();
  const auto computer = this_computer(s);
  return computer ? computer_to_value(*computer) : Json(nullptr);
}

}  // namespace tolvey
