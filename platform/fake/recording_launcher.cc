#include "platform/fake/recording_launcher.h"

namespace tolvey::platform::fake {

Status RecordingLauncher::launch(const LaunchSpec& spec) {
  std::lock_guard lock(mu_);
  launches_.push_back(spec);
  if (!failure_.empty()) return fail(failure_);
  return {};
}

std::vector<LaunchSpec> RecordingLauncher::launches() const {
  std::lock_guard lock(mu_);
  return launches_;
}

void RecordingLauncher::fail_with(std::string text) {
  std::lock_guard lock(mu_);
  failure_ = std::move(text);
}

}  // namespace tolvey::platform::fake
