// What the keeper should do next: the launch plan's answer.
//
// Thread-safety: plain values. A PlanProvider is called on the keeper thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "server/helper_home.h"

namespace tolvey {

struct RunPlan {
  std::filesystem::path folder;     // the build folder to start from
  std::optional<std::string> hold;  // why the helper must start held
  bool operator==(const RunPlan&) const = default;
};
struct WaitPlan {
  std::string note;  // shown as the "starting" state's detail
  bool operator==(const WaitPlan&) const = default;
};
struct FailPlan {
  std::string error;  // logged and shown as the "failed" state's detail
  bool operator==(const FailPlan&) const = default;
};

using LaunchPlan = std::variant<RunPlan, WaitPlan, FailPlan>;

// Asked by the keeper before every start, with its home folder and built-in
// helper.
using PlanProvider =
    std::function<LaunchPlan(const std::filesystem::path& home, const BuiltinHelper& builtin)>;

}  // namespace tolvey
