/*
 * Tests ModelCache against model files that dir_->model writes once per suite. A path spelled
 * differently reuses the cached model. Another path replaces the entry, while a holder keeps the
 * old model alive. A failed load leaves the entry untouched, a non-UTF-8 path is refused, and take
 * empties the cache without freeing a held model. Each test builds its own cache_, so loads()
 * starts at zero in every test.
 */
#include "voice/whisper/model_cache.h"

#include <gtest/gtest.h>

#include <fstream>

#include "voice/whisper/voice_test_dir.h"

// whisper.cpp 1.9.1 does not free the buffers of a model whose load failed
// part-way (it deletes the context without its model); LeakSanitizer builds
// would flag that here, where a truncated model is loaded on purpose.
extern "C" const char* __lsan_default_suppressions() { return "leak:whisper_model_load\n"; }

namespace tolvey::voice {
namespace {

class ModelCacheTest : public ::testing::Test {
 protected:
  // The paths and folder are heap objects held in statics, made here and freed in
  // TearDownTestSuite, so the files exist for every test in the suite.
  static void SetUpTestSuite() {
    dir_ = new TestDir();
    a_ = new std::filesystem::path(dir_->model("a.bin", " One."));
    b_ = new std::filesystem::path(dir_->model("b.bin", " Two."));
  }
  static void TearDownTestSuite() {
    delete a_;
    delete b_;
    delete dir_;
  }
  // On an error result this records a failure and returns null instead of letting std::get throw,
  // so the test goes on to its own comparisons.
  static WhisperModel loaded(std::variant<WhisperModel, VoiceStartError> r) {
    EXPECT_TRUE(std::holds_alternative<WhisperModel>(r));
    return std::holds_alternative<WhisperModel>(r) ? std::get<WhisperModel>(r) : nullptr;
  }

  static TestDir* dir_;
  static std::filesystem::path* a_;
  static std::filesystem::path* b_;
  ModelCache cache_;
};
TestDir* ModelCacheTest::dir_ = nullptr;
std::filesystem::path* ModelCacheTest::a_ = nullptr;
std::filesystem::path* ModelCacheTest::b_ = nullptr;

TEST_F(ModelCacheTest, TheSameFileIsLoadedOnce) {
  WhisperModel first = loaded(cache_.get(*a_));
  // The same path written differently, compared component by component.
  WhisperModel second = loaded(cache_.get(a_->parent_path().string() + "//a.bin"));
  EXPECT_EQ(first, second);
  // A count of one proves the second get took the cached model rather than reading the file again.
  EXPECT_EQ(cache_.loads(), 1);
}

TEST_F(ModelCacheTest, AnotherFileReplacesTheEntryAndTheOldModelGoesWithItsLastHolder) {
  WhisperModel held = loaded(cache_.get(*a_));
  std::weak_ptr<whisper_context> old = held;
  WhisperModel other = loaded(cache_.get(*b_));
  EXPECT_NE(other, held);
  EXPECT_EQ(cache_.peek(), other);
  EXPECT_FALSE(old.expired()) << "a running session still holds it";
  // The cache now holds only b, so this reference is the last holder of a and dropping it frees
  // the model.
  held.reset();
  EXPECT_TRUE(old.expired());
  EXPECT_EQ(cache_.loads(), 2);
}

TEST_F(ModelCacheTest, AnUnreadableFileIsNoModelAndKeepsTheEntry) {
  WhisperModel good = loaded(cache_.get(*a_));
  const std::filesystem::path bad = *dir_ / "bad.bin";
  // Text that whisper.cpp cannot read as a model; the expected message below embeds whisper.cpp's
  // own failure text.
  std::ofstream(bad) << "not a model at all";
  auto r = cache_.get(bad);
  ASSERT_TRUE(std::holds_alternative<VoiceStartError>(r));
  EXPECT_EQ(std::get<VoiceStartError>(r),
            (VoiceStartError{"The speech model could not be loaded (Failed to create a new whisper context.); "
                             "download it again.",
                             VoiceErrorCode::NoModel}));
  EXPECT_EQ(cache_.peek(), good);
  // A truncated real model fails the same way.
  const std::filesystem::path cut = *dir_ / "cut.bin";
  std::filesystem::copy_file(*a_, cut);
  // Half of a real model, the kind of load the leak suppression above covers.
  std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
  EXPECT_TRUE(std::holds_alternative<VoiceStartError>(cache_.get(cut)));
  EXPECT_EQ(cache_.peek(), good);
}

TEST_F(ModelCacheTest, APathThatIsNotUtf8IsRefused) {
  // A lone 0xff byte is never valid UTF-8; this refusal is reported as Other, not NoModel.
  auto r = cache_.get(dir_->path() / "bad\xff.bin");
  ASSERT_TRUE(std::holds_alternative<VoiceStartError>(r));
  EXPECT_EQ(std::get<VoiceStartError>(r), (VoiceStartError{"the model path is not UTF-8", VoiceErrorCode::Other}));
}

TEST_F(ModelCacheTest, TakeEmptiesTheCacheWithoutDisturbingAHolder) {
  WhisperModel held = loaded(cache_.get(*a_));
  std::weak_ptr<whisper_context> watch = held;
  cache_.take();
  EXPECT_EQ(cache_.peek(), nullptr);
  EXPECT_FALSE(watch.expired());
  held.reset();
  EXPECT_TRUE(watch.expired());
  loaded(cache_.get(*a_));
  // take also forgets the path, so getting the same file again loads it anew.
  EXPECT_EQ(cache_.loads(), 2) << "after a take the next get loads again";
}

}  // namespace
}  // namespace tolvey::voice
