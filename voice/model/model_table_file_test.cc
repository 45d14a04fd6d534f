#include "voice/model/model_table_file.h"

#include <gtest/gtest.h>

#include "common/test_dir.h"

namespace tolvey::voice {
namespace {

const std::string kSha(64, 'a');

TEST(ModelTableFile, EntriesReplaceAddressSizeAndDigestOfTheirModel) {
  TestDir dir;
  write_text(dir / "t.json", R"({"models": [{"name": "base.en", "address": "http://127.0.0.1:1/m.bin", "size": 42,
                                  "sha256": ")" + kSha + R"("}]})");
  auto table = ModelTable::from_file(dir / "t.json");
  ASSERT_TRUE(table) << table.error();
  ModelTable moved = std::move(*table);  // the entries' texts survive a move
  auto models = moved.models();
  ASSERT_EQ(models.size(), 3u);
  const auto base = model_by_name("base.en", models);
  ASSERT_TRUE(base);
  EXPECT_EQ(base->file, "ggml-base.en.bin");
  EXPECT_EQ(base->address, "http://127.0.0.1:1/m.bin");
  EXPECT_EQ(base->size, 42u);
  EXPECT_EQ(base->sha256, kSha);
  EXPECT_EQ(model_by_name("tiny.en", models)->size, model_by_name("tiny.en")->size);
}

TEST(ModelTableFile, ABadFileIsRefusedWhole) {
  TestDir dir;
  const std::string good_rest = R"(, "address": "https://h/m.bin", "size": 1, "sha256": ")" + kSha + "\"";
  const std::string cases[] = {
      "not json",
      R"({"models": {}})",
      R"({"models": [{"name": "huge.en")" + good_rest + "}]}",
      R"({"models": [{"name": "base.en", "address": "file:///etc/passwd", "size": 1, "sha256": ")" + kSha + "\"}]}",
      R"({"models": [{"name": "base.en", "address": "https://h/m", "size": -1, "sha256": ")" + kSha + "\"}]}",
      R"({"models": [{"name": "base.en", "address": "https://h/m", "size": 1, "sha256": "ABC"}]})",
      R"({"models": [{"name": "base.en", "size": 1, "sha256": ")" + kSha + "\"}]}",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    write_text(dir / "t.json", text);
    EXPECT_FALSE(ModelTable::from_file(dir / "t.json"));
  }
  EXPECT_FALSE(ModelTable::from_file(dir / "missing.json"));
}

}  // namespace
}  // namespace tolvey::voice
