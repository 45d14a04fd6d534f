#include "shell/prefs.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

#include "common/fileio.h"
#include "common/test_dir.h"

namespace tolvey {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDefaultText = R"({
  "server": null,
  "keepService": false,
  "autostartSet": false,
  "mainFrame": null,
  "meters": {
    "frame": null,
    "pinned": false,
    "open": false
  },
  "laterVersion": null,
  "voice": {
    "on": true,
    "key": "Mod+KeyD",
    "mode": "toggle",
    "model": "base.en",
    "mic": null
  }
})";

TEST(Prefs, DefaultsAndTheirExactText) {
  TestDir dir;
  EXPECT_EQ(load_prefs(dir.path() / "prefs.json"), Prefs{});
  EXPECT_EQ(prefs_text(Prefs{}), kDefaultText);
  const VoicePrefs v = default_voice_prefs();
  EXPECT_TRUE(v.on);
  EXPECT_EQ(v.key, "Mod+KeyD");
  EXPECT_EQ(v.mode, "toggle");
  EXPECT_EQ(v.model, "base.en");
  EXPECT_FALSE(v.mic);
}

TEST(Prefs, ReadingRules) {
  const Prefs server_only{.server = "https://t.example"};
  const Prefs voice_off{.voice = {.on = false}};
  const Prefs x_only{.main_frame = Frame{10, 0, 0, 0}};
  const Prefs whole_frame{.main_frame = Frame{10, 20, 800, 600}};

  struct Case { const char* text; std::optional<Prefs> want; };
  const Case cases[] = {
      {R"({"server":"https://t.example"})", server_only},
      {R"({"voice":{"on":false}})", voice_off},
      {R"({"mainFrame":{"x":10}})", x_only},
      {R"({"mainFrame":{"x":10,"y":20.0,"width":8e2,"height":600}} )", whole_frame},
      {R"({"unknown":{"deep":[1,2]},"KeepService":true})", Prefs{}},
      {R"({"server":"  HTTPS://T.Example:443/path/ "})", server_only},
      {R"({"server":"ftp://t.example"})", Prefs{}},
      {R"({"keepService":null})", std::nullopt},
      {R"({"meters":null})", std::nullopt},
      {R"({"voice":{"key":5}})", std::nullopt},
      {R"({"mainFrame":{"x":"1"}})", std::nullopt},
      {R"({"server":null,"server":null})", std::nullopt},
      {R"({"meters":{"open":true,"open":true}})", std::nullopt},
      {R"({} x)", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_prefs(c.text), c.want) << c.text;
}

TEST(Prefs, BadFileResetsEverySettingAndIsLeftAlone) {
  TestDir dir;
  const fs::path path = dir.path() / "prefs.json";
  const std::string bad = R"({"server":"https://t.example","keepService":null})";
  ASSERT_TRUE(write_file_whole(path, bad).ok());
  EXPECT_EQ(load_prefs(path), Prefs{});
  EXPECT_EQ(read_file(path), bad);
}

TEST(Prefs, SaveWritesWholeAndRoundTrips) {
  TestDir dir;
  const fs::path path = dir.path() / "sub" / "prefs.json";
  Prefs p;
  p.server = "http://a\"b";
  p.main_frame = Frame{10, 20, 800, 600.5};
  p.meters = {Frame{-5, 0.1, 300, 200}, true, true};
  p.later_version = "0.2.0";
  p.voice.mic = "Built-in";
  save_prefs(path, p);
  EXPECT_EQ(load_prefs(path), p);
  const std::string text = *read_file(path);
  EXPECT_NE(text.find("  \"mainFrame\": {\n    \"x\": 10.0,\n    \"y\": 20.0,\n    \"width\": 800.0,\n"
                      "    \"height\": 600.5\n  },\n"),
            std::string::npos);
  EXPECT_NE(text.find("\"x\": -5.0,\n      \"y\": 0.1,"), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST(Prefs, FrameWithNonFiniteNumberIsNotSaved) {
  TestDir dir;
  const fs::path path = dir.path() / "prefs.json";
  Prefs p;
  p.server = "https://t.example";
  p.main_frame = Frame{std::numeric_limits<double>::quiet_NaN(), 0, 800, 600};
  p.meters.frame = Frame{0, 0, std::numeric_limits<double>::infinity(), 1};
  save_prefs(path, p);
  const Prefs back = load_prefs(path);
  EXPECT_EQ(back.server, "https://t.example");  // the other settings survive
  EXPECT_FALSE(back.main_frame);
  EXPECT_FALSE(back.meters.frame);
}

TEST(Prefs, ConcurrentUpdatesLoseNoChange) {
  TestDir dir;
  const fs::path path = dir.path() / "prefs.json";
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i)
        update_prefs(path, [&](Prefs& p) {
          p.main_frame = Frame{p.main_frame ? p.main_frame->x + 1 : 1, 0, 0, 0};
          if (t == 0) p.keep_service = true;
        });
    });
  for (auto& th : threads) th.join();
  const Prefs p = load_prefs(path);
  ASSERT_TRUE(p.main_frame);
  EXPECT_EQ(p.main_frame->x, 100);
  EXPECT_TRUE(p.keep_service);
}

}  // namespace
}  // namespace tolvey
