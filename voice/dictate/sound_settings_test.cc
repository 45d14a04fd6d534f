#include "voice/dictate/sound_settings.h"

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "platform/fake/recording_launcher.h"

namespace tolvey::voice {
namespace {

namespace fs = std::filesystem;

void make_program(const fs::path& p) {
  write_text(p, "#!/bin/sh\n");
  fs::permissions(p, fs::perms::owner_all);
}

TEST(SoundSettingsTest, TheDesktopsOwnPageComesBeforeTheMixers) {
  TestDir dir;
  platform::fake::RecordingLauncher launcher;
  const std::string path = (dir / "a").string() + ":" + (dir / "b").string();
  EXPECT_EQ(open_sound_settings(launcher, path).error(), kNoSoundSettings);
  EXPECT_TRUE(launcher.launches().empty());

  make_program(dir / "b" / "pavucontrol");
  ASSERT_TRUE(open_sound_settings(launcher, path));
  make_program(dir / "a" / "gnome-control-center");
  ASSERT_TRUE(open_sound_settings(launcher, path));
  const auto launches = launcher.launches();
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(launches[0], (platform::LaunchSpec{dir / "b" / "pavucontrol", {}, {}}));
  EXPECT_EQ(launches[1], (platform::LaunchSpec{dir / "a" / "gnome-control-center", {"sound"}, {}}));

  launcher.fail_with("Permission denied");
  EXPECT_EQ(open_sound_settings(launcher, path).error(), "could not open Settings (Permission denied)");
}

}  // namespace
}  // namespace tolvey::voice
