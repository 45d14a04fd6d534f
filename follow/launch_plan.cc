#include "follow/launch_plan.h"

#include "stamp/build_stamp.h"
#include "follow/builds_folder.h"
#include "follow/install_helper.h"

namespace tolvey {

namespace {

LaunchPlan run_builtin(const std::filesystem::path& home, const BuiltinHelper& builtin,
                       std::optional<std::string> hold) {
  auto folder = install_helper(home, builtin);
  if (!folder.ok()) return FailPlan{folder.error()};
  return RunPlan{*folder, std::move(hold)};
}

// The newest build that the built-in one is behind; a later build of the
// same date wins, an undated one never beats a dated one.
std::optional<HelperBuild> filter_behind(const std::vector<HelperBuild>& builds,
                                         const std::optional<std::string>& builtin) {
  std::optional<HelperBuild> pick;
  std::optional<std::string> pick_date;
  for (const auto& b : builds) {
    if (builtin && !is_behind(*builtin, b.build)) continue;
    auto date = date_of(b.build);
    if (pick && pick_date && (!date || *pick_date > *date)) continue;
    pick = b;
    pick_date = date;
  }
  return pick;
}

}  // namespace

LaunchPlan launch_plan(FollowStore& store, const std::filesystem::path& home,
                       const BuiltinHelper& builtin, const LaunchPlanOptions& options) {
  FollowMemory m = store.globals();
  MonoTime start = store.start_time();
  MonoTime now = store.clock().mono();
  auto elapsed = now > start ? now - start : MonoTime::duration::zero();
  if (!m.checked && elapsed < options.first_check_wait) return WaitPlan{kCheckingNote};

  if (m.run_build && is_whole(m.run_build->folder)) return RunPlan{m.run_build->folder, {}};

  const std::optional<std::string>& b = builtin.build;
  if (m.server_build) {
    const std::string& s = *m.server_build;
    std::optional<std::string> hold;
    if (!b || is_behind(*b, s)) hold = format_label(b, s, m.problem, m.getting);
    return run_builtin(home, builtin, std::move(hold));
  }

  if (auto pick = filter_behind(list_builds(home), b)) return RunPlan{pick->folder, {}};
  return run_builtin(home, builtin, std::nullopt);
}

PlanProvider make_launch_plan_provider(FollowStore& store, LaunchPlanOptions options) {
  return [&store, options](const std::filesystem::path& home, const BuiltinHelper& builtin) {
    return launch_plan(store, home, builtin, options);
  };
}

std::string format_label(const std::optional<std::string>& builtin_build,
                         const std::string& server_build,
                         const std::optional<std::string>& problem, bool getting) {
  std::string p = builtin_build ? " " + *builtin_build : "";
  if (problem)
    return "This app's helper" + p + " is older than your server's, " + server_build +
           ", and the app cannot get your server's. " + *problem +
           " No agents start on this computer until it can.";
  if (getting)
    return "This app's helper" + p + " is older than your server's, " + server_build +
           ". Getting your server's…";
  return "This app's helper" + p + " is older than your server's, " + server_build +
         ". The app gets your server's first.";
}

std::optional<std::string> newer_server_build(const std::optional<std::string>& server_build,
                                              const std::optional<std::string>& builtin_build) {
  if (!server_build) return std::nullopt;
  if (!builtin_build || is_behind(*builtin_build, *server_build)) return server_build;
  return std::nullopt;
}

}  // namespace tolvey
