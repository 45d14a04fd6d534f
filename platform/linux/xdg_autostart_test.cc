#include "platform/linux/xdg_autostart.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "common/fileio.h"

namespace tolvey::platform::linux {
namespace {

namespace fs = std::filesystem;

TEST(XdgAutostartTest, EntryStartsTheProgramHidden) {
  char t[] = "/tmp/tas-XXXXXX";
  fs::path dir = mkdtemp(t);
  XdgAutostart a(dir / "autostart", "com.tolvey.desktop", "Tolvey", "/opt/tolvey/tolvey_desktop",
                 {"--hidden"});
  EXPECT_EQ(a.is_enabled().value(), false);
  ASSERT_TRUE(a.enable());
  EXPECT_EQ(a.file(), dir / "autostart" / "com.tolvey.desktop.desktop");
  auto text = read_file(a.file());
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\nExec=\"/opt/tolvey/tolvey_desktop\" \"--hidden\"\n"), std::string::npos);
  EXPECT_NE(text->find("\nName=Tolvey\n"), std::string::npos);
  EXPECT_EQ(a.is_enabled().value(), true);
  // The desktop's own switch turns it off without removing the file.
  ASSERT_TRUE(write_file_whole(a.file(), *text + "Hidden=true\n"));
  EXPECT_EQ(a.is_enabled().value(), false);
  ASSERT_TRUE(a.disable());
  EXPECT_FALSE(fs::exists(a.file()));
  EXPECT_TRUE(a.disable());  // nothing to remove is fine
  fs::remove_all(dir);
}

TEST(XdgAutostartTest, ExecLineQuotesEveryWord) {
  EXPECT_EQ(XdgAutostart::exec_line("/a b/t$x", {"100%", "q\"`\\"}),
            R"("/a b/t\\$x" "100%%" "q\\"\\`\\\\")");
}

}  // namespace
}  // namespace tolvey::platform::linux
