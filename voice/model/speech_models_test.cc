#include "voice/model/speech_models.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

namespace tolvey::voice {
namespace {

TEST(SpeechModels, TableHoldsTheThreeModelsInOrder) {
  auto table = speech_models();
  ASSERT_EQ(table.size(), 3u);
  const std::string host = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/";
  struct Want { const char* name; const char* file; uint64_t size; const char* sha; };
  const Want want[] = {
      {"tiny.en", "ggml-tiny.en.bin", 77704715, "921e4cf8686fdd993dcd081a5da5b6c365bfde1162e72b08d75ac75289920b1f"},
      {"base.en", "ggml-base.en.bin", 147964211, "a03779c86df3323075f5e796cb2ce5029f00ec8869eee3fdfb897afe36c6d002"},
      {"small.en", "ggml-small.en.bin", 487614201, "c6138d6d58ecc8322097e0f987c32f1be8bb0a18532a3f88f734d1bbf9c41e5d"},
  };
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(table[i].name, want[i].name);
    EXPECT_EQ(table[i].file, want[i].file);
    EXPECT_EQ(table[i].size, want[i].size);
    EXPECT_EQ(table[i].sha256, want[i].sha);
    EXPECT_EQ(table[i].address, host + want[i].file);
  }
}

TEST(SpeechModels, LookupIsExactAndCaseSensitive) {
  EXPECT_EQ(model_by_name("base.en")->file, "ggml-base.en.bin");
  EXPECT_EQ(model_by_name("small.en")->size, 487614201u);
  for (const char* other : {"Base.en", "base.en ", " base.en", "base", "", "BASE.EN", "tiny"}) {
    EXPECT_FALSE(model_by_name(other)) << other;
  }
}

TEST(SpeechModels, TableCanBeInjected) {
  const SpeechModel mine[] = {{"test", "t.bin", "https://example.invalid/t.bin", "00", 3}};
  EXPECT_EQ(model_by_name("test", mine)->file, "t.bin");
  EXPECT_FALSE(model_by_name("base.en", mine));
}

class ModelPresent : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/voice-model-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::filesystem::create_directories(dir_ / "voice");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void write(const std::filesystem::path& p, size_t n) { std::ofstream(p, std::ios::binary) << std::string(n, 'x'); }

  std::filesystem::path dir_;
  const SpeechModel model_{"t", "t.bin", "https://example.invalid/t.bin", "00", 10};
};

TEST_F(ModelPresent, PathIsDataVoiceFile) { EXPECT_EQ(model_path(dir_, model_), dir_ / "voice" / "t.bin"); }

TEST_F(ModelPresent, OnlyARegularFileOfTheExactSizeCounts) {
  EXPECT_FALSE(model_present(dir_, model_));  // missing
  write(dir_ / "voice" / "t.bin", 9);
  EXPECT_FALSE(model_present(dir_, model_));
  write(dir_ / "voice" / "t.bin", 11);
  EXPECT_FALSE(model_present(dir_, model_));
  write(dir_ / "voice" / "t.bin", 10);
  EXPECT_TRUE(model_present(dir_, model_));  // whatever the content
  std::filesystem::remove(dir_ / "voice" / "t.bin");
  std::filesystem::create_directory(dir_ / "voice" / "t.bin");
  EXPECT_FALSE(model_present(dir_, model_));  // a folder
}

TEST_F(ModelPresent, LinksAreFollowed) {
  write(dir_ / "real.bin", 10);
  std::filesystem::create_symlink(dir_ / "real.bin", dir_ / "voice" / "t.bin");
  EXPECT_TRUE(model_present(dir_, model_));
  std::filesystem::remove(dir_ / "real.bin");
  EXPECT_FALSE(model_present(dir_, model_));  // dangling
}

}  // namespace
}  // namespace tolvey::voice
