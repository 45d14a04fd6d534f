#include "cards/sound/sound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "cards/sound/clips.h"

namespace cardwick {
namespace {

std::vector<std::string> chunk_ids(std::span<const std::uint8_t> wav) {
  std::vector<std::string> ids;
  for (std::size_t at = 12; at + 8 <= wav.size();) {
    ids.emplace_back(reinterpret_cast<const char*>(wav.data() + at), 4);
    std::uint32_t size;
    std::memcpy(&size, wav.data() + at + 4, 4);
    at += 8 + size + size % 2;
  }
  return ids;
}

TEST(Clips, SizesFormatsAndChunks) {
  struct Case {
    int kind;
    std::size_t size, data;
    std::uint16_t channels;
    std::vector<std::string> chunks;
  } cases[] = {
      {0, 23374, 23296, 2, {"fmt ", "LIST", "data"}},
      {1, 12366, 12288, 1, {"fmt ", "LIST", "data"}},
      {2, 44310, 44160, 1, {"fmt ", "data", "LIST", "id3 "}},
  };
  for (const Case& c : cases) {
    const auto clip = embedded_clip(c.kind);
    EXPECT_EQ(clip.size(), c.size) << c.kind;
    const auto d = find_wav_data(clip);
    ASSERT_TRUE(d) << c.kind;
    EXPECT_EQ(d->length, c.data);
    EXPECT_EQ(d->channels, c.channels);
    EXPECT_EQ(d->rate, 44100u);
    EXPECT_EQ(chunk_ids(clip), c.chunks);
  }
}

// A WAV file of the given chunks.
std::vector<std::uint8_t> wav(const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& chunks) {
  std::vector<std::uint8_t> out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  for (const auto& [id, data] : chunks) {
    out.insert(out.end(), id.begin(), id.end());
    const auto n = static_cast<std::uint32_t>(data.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    out.insert(out.end(), data.begin(), data.end());
    if (n % 2) out.push_back(0);
  }
  return out;
}

std::vector<std::uint8_t> fmt(std::uint16_t format, std::uint16_t bits) {
  return {static_cast<std::uint8_t>(format), 0, 1, 0, 0x44, 0xAC, 0, 0, 0x88, 0x58, 1, 0, 2, 0,
          static_cast<std::uint8_t>(bits), 0};
}

TEST(FindWavData, OnlySixteenBitPcmBeforeItsData) {
  const std::vector<std::uint8_t> samples = {0xFF, 0x7F, 0x00, 0x80, 0x01};
  EXPECT_TRUE(find_wav_data(wav({{"fmt ", fmt(1, 16)}, {"data", samples}})));
  EXPECT_FALSE(find_wav_data(wav({{"data", samples}, {"fmt ", fmt(1, 16)}})));
  EXPECT_FALSE(find_wav_data(wav({{"fmt ", fmt(3, 32)}, {"data", samples}})));
  EXPECT_FALSE(find_wav_data(wav({{"fmt ", fmt(1, 8)}, {"data", samples}})));
  // A short fmt chunk leaves the flag as it was.
  EXPECT_TRUE(find_wav_data(wav({{"fmt ", fmt(1, 16)}, {"fmt ", {1, 0}}, {"data", samples}})));
  auto truncated = wav({{"fmt ", fmt(1, 16)}, {"data", samples}});
  truncated.resize(truncated.size() - 3);
  EXPECT_FALSE(find_wav_data(truncated));
  EXPECT_FALSE(find_wav_data(std::vector<std::uint8_t>(19, 0)));
}

TEST(ScaleClip, RoundsHalfAwayAndKeepsTheRest) {
  const auto file = wav({{"fmt ", fmt(1, 16)}, {"data", {0xFF, 0x7F, 0x00, 0x80, 0x03, 0x00, 0x09}}});
  const SharedClip half = scale_clip(file, 0.5);
  const auto d = *find_wav_data(*half);
  const std::uint8_t* s = half->data() + d.offset;
  EXPECT_EQ(static_cast<std::int16_t>(s[0] | s[1] << 8), 16384);   // 16383.5 rounds up
  EXPECT_EQ(static_cast<std::int16_t>(s[2] | s[3] << 8), -16384);
  EXPECT_EQ(static_cast<std::int16_t>(s[4] | s[5] << 8), 2);       // 1.5 rounds to 2
  EXPECT_EQ(s[6], 0x09);                                           // a trailing odd byte stays
  EXPECT_TRUE(std::equal(half->begin(), half->begin() + static_cast<long>(d.offset), file.begin()));
  EXPECT_EQ(*scale_clip(file, 1.0), file);
  const auto backwards = wav({{"data", {0xFF, 0x7F}}, {"fmt ", fmt(1, 16)}});
  EXPECT_EQ(*scale_clip(backwards, 0.5), backwards);  // played unscaled
}

class CountingPlayer : public SoundPlayer {
 public:
  void play(const SharedClip&) override { ++plays; }
  int plays = 0;
};

TEST(CardSound, VolumeRoundingCachingAndTheRing) {
  auto player = std::make_unique<CountingPlayer>();
  CountingPlayer& counted = *player;
  CardSound sound(std::move(player));
  EXPECT_FALSE(sound.clip(0, 0.004));
  EXPECT_FALSE(sound.clip(0, -1));
  EXPECT_FALSE(sound.clip(0, std::nan("")));
  EXPECT_TRUE(sound.clip(0, 0.005));
  const SharedClip a = sound.clip(1, 0.601);
  EXPECT_EQ(sound.clip(1, 0.604), a);
  EXPECT_NE(sound.clip(1, 0.61), a);
  const SharedClip full = sound.clip(2, 1.0);
  EXPECT_TRUE(std::equal(full->begin(), full->end(), embedded_clip(2).begin(), embedded_clip(2).end()));

  auto first = std::make_shared<const std::vector<std::uint8_t>>(10, 0);
  std::weak_ptr<const std::vector<std::uint8_t>> watch = first;
  sound.play(std::move(first));
  for (int i = 0; i < 3; ++i) sound.play(std::make_shared<const std::vector<std::uint8_t>>(10, 0));
  EXPECT_FALSE(watch.expired());  // the ring keeps the last four alive
  sound.play(std::make_shared<const std::vector<std::uint8_t>>(10, 0));
  EXPECT_TRUE(watch.expired());
  sound.play(nullptr);
  EXPECT_EQ(counted.plays, 5);
  EXPECT_EQ(sound.ring_size(), 4u);
}

}  // namespace
}  // namespace cardwick
