// The launch plan: which helper build the keeper starts next, held or not,
// or whether it waits or cannot start one.
//
//   PlanProvider plan = make_launch_plan_provider(follow_store());
//   LaunchPlan next = plan(home, builtin);
//
// Thread-safety: called on the keeper thread; reads the follow memory under
// its lock only to copy it.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "follow/follow_memory.h"
#include "server/keeper_plan.h"

namespace tolvey {

inline constexpr const char* kCheckingNote = "Checking which helper your server runs…";

struct LaunchPlanOptions {
  // How long after the first start the plan waits for the first server check.
  std::chrono::milliseconds first_check_wait = std::chrono::seconds(20);
};

LaunchPlan launch_plan(FollowStore& store, const std::filesystem::path& home,
                       const BuiltinHelper& builtin, const LaunchPlanOptions& options = {});

// The keeper's provider over `store` (which must outlive it).
PlanProvider make_launch_plan_provider(FollowStore& store, LaunchPlanOptions options = {});

// The reason a helper older than the server's build starts held.
std::string format_label(const std::optional<std::string>& builtin_build,
                         const std::string& server_build,
                         const std::optional<std::string>& problem, bool getting);

// The server's build when the built-in one is absent or behind it.
std::optional<std::string> newer_server_build(const std::optional<std::string>& server_build,
                                              const std::optional<std::string>& builtin_build);

}  // namespace tolvey
