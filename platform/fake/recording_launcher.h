// A launcher that starts nothing: it records each launch and answers with
// the failure it was told, for tests of what would be started.
//
//   fake::RecordingLauncher launcher;
//   run_the_command(launcher);
//   ASSERT_EQ(launcher.launches().size(), 1u);
//   EXPECT_EQ(launcher.launches()[0].working_folder, folder);
//
// Thread-safety: any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/launcher.h"

namespace tolvey::platform::fake {

class RecordingLauncher final : public Launcher {
 public:
  // Records the launch, failed ones too.
  Status launch(const LaunchSpec& spec) override;

  std::vector<LaunchSpec> launches() const;
  // Every later launch fails with `text`; an empty text makes them succeed.
  void fail_with(std::string text);

 private:
  mutable std::mutex mu_;
  std::vector<LaunchSpec> launches_;
  std::string failure_;
};

}  // namespace tolvey::platform::fake
