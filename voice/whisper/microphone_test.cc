/*
 * Tests microphone choice, opening, error texts and listing against FakeAudioHost. Each test
 * starts from four devices, two of them sharing a name and one nameless, with "Headset" (id "a")
 * as the default. The fake records the id of the device the last build opened, reports whether
 * that stream still exists, and lets a test push buffers and errors into a started stream. The
 * checks therefore read opened(), open() and the session cells instead of real audio.
 */
#include "voice/whisper/microphone.h"

#include <gtest/gtest.h>

#include "voice/whisper/fake_audio_host.h"

namespace tolvey::voice {
namespace {

// Each fixture gets fresh cells, so samples or errors left by one test cannot reach another.
struct Cells {
  std::shared_ptr<SampleBuffer> samples = std::make_shared<SampleBuffer>();
  std::shared_ptr<PeakLevel> peak = std::make_shared<PeakLevel>();
  std::shared_ptr<StreamErrorSlot> errors = std::make_shared<StreamErrorSlot>();
};

auto open(FakeAudioHost& host, std::optional<std::string> name, Cells& c) {
  return open_microphone(host, name, c.samples, c.peak, c.errors);
}

// A stream result is recorded as a test failure, and an empty error is returned in its place, so
// the comparison that follows fails instead of throwing bad_variant_access.
VoiceStartError error_of(std::variant<std::unique_ptr<InputStream>, VoiceStartError> r) {
  EXPECT_TRUE(std::holds_alternative<VoiceStartError>(r));
  return std::holds_alternative<VoiceStartError>(r) ? std::get<VoiceStartError>(r) : VoiceStartError{};
}

class Microphone : public ::testing::Test {
 protected:
  void SetUp() override {
    // Devices b and c share "USB Mic" to test first-match opening and de-duplicated listing; d has
    // an empty name.
    host_.devices = std::vector<AudioDevice>{{"a", "Headset"}, {"b", "USB Mic"}, {"c", "USB Mic"}, {"d", ""}};
    host_.default_device = AudioDevice{"a", "Headset"};
  }
  FakeAudioHost host_;
  Cells cells_;
};

TEST_F(Microphone, OpensTheFirstDeviceWithTheExactName) {
  auto r = open(host_, "USB Mic", cells_);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InputStream>>(r));
  EXPECT_EQ(host_.opened(), "b");
}

TEST_F(Microphone, FallsBackToTheDefaultWithoutAnError) {
  // "usb mic" differs only in case, so exact matching rejects it; all three names, and no name at
  // all, end on default device "a".
  for (std::optional<std::string> name : {std::optional<std::string>("usb mic"), std::optional<std::string>("Nope"),
                                          std::optional<std::string>()}) {
    auto r = open(host_, name, cells_);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InputStream>>(r));
    EXPECT_EQ(host_.opened(), "a");
  }
  // Even when enumeration fails, a requested name still falls back to the default.
  host_.devices.reset();  // enumeration fails
  auto r = open(host_, "USB Mic", cells_);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InputStream>>(r));
  EXPECT_EQ(host_.opened(), "a");
}

TEST_F(Microphone, NoDefaultDeviceMeansNoMicrophone) {
  host_.default_device.reset();
  EXPECT_EQ(error_of(open(host_, std::nullopt, cells_)), (VoiceStartError{"No microphone was found.", VoiceErrorCode::NoMic}));
  EXPECT_EQ(default_microphone(host_).error(), "No microphone was found.");
  host_.default_device = AudioDevice{"a", "Headset"};
  EXPECT_TRUE(default_microphone(host_).ok());
}

TEST_F(Microphone, OnlyI16U16AndF32AreAccepted) {
  for (SampleFormat f : {SampleFormat::I16, SampleFormat::U16, SampleFormat::F32}) {
    // Configs are keyed by the default's id "a"; without an entry the fake gives InputConfig{}.
    host_.configs.insert_or_assign("a", InputConfig{2, 48000, f});
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<InputStream>>(open(host_, std::nullopt, cells_)));
  }
  for (auto [f, name] : {std::pair{SampleFormat::I24, "i24"}, {SampleFormat::U8, "u8"}, {SampleFormat::F64, "f64"}}) {
    host_.configs.insert_or_assign("a", InputConfig{1, 48000, f});
    EXPECT_EQ(error_of(open(host_, std::nullopt, cells_)),
              (VoiceStartError{std::string("The microphone's sample format (") + name + ") is not supported.",
                               VoiceErrorCode::NoMic}));
  }
}

TEST_F(Microphone, LibraryErrorsMapToTheirTexts) {
  struct Case { AudioErrorKind kind; VoiceStartError want; };
  const Case cases[] = {
      {AudioErrorKind::DeviceBusy, {"The microphone is in use by another app.", VoiceErrorCode::NoMic}},
      {AudioErrorKind::DeviceNotAvailable, {"No microphone was found.", VoiceErrorCode::NoMic}},
      {AudioErrorKind::PermissionDenied, {kMicDeniedText, VoiceErrorCode::MicDenied}},
      {AudioErrorKind::Other, {"The microphone could not be opened (Broken pipe).", VoiceErrorCode::NoMic}},
      {AudioErrorKind::RouteChanged, {"The microphone could not be opened (Broken pipe).", VoiceErrorCode::NoMic}},
  };
  for (const Case& c : cases) {
    const AudioError e{c.kind, "Broken pipe"};
    EXPECT_EQ(mic_open_error_text(e), c.want);
    // Each step of the opening reports through the same table.
    host_.configs.insert_or_assign("a", e);
    EXPECT_EQ(error_of(open(host_, std::nullopt, cells_)), c.want);
    host_.configs.clear();
    host_.build_error = e;
    EXPECT_EQ(error_of(open(host_, std::nullopt, cells_)), c.want);
    host_.build_error.reset();
    host_.start_error = e;
    EXPECT_EQ(error_of(open(host_, std::nullopt, cells_)), c.want);
    EXPECT_FALSE(host_.open()) << "a stream that failed to start is closed";
    host_.start_error.reset();
  }
}

TEST_F(Microphone, TheOpenStreamFeedsTheSessionCells) {
  host_.configs.insert_or_assign("a", InputConfig{2, 32000, SampleFormat::I16});
  auto r = open(host_, std::nullopt, cells_);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InputStream>>(r));
  // Eight interleaved values make four stereo frames at 32 kHz, and the expected result is two
  // samples in the cell.
  const int16_t stereo[] = {16384, 16384, 0, 0, -16384, -16384, 0, 0};
  ASSERT_TRUE(host_.push(InputBuffer{SampleFormat::I16, stereo, 8}));
  EXPECT_EQ(cells_.samples->take(), (std::vector<float>{0.25f, -0.25f}));
  EXPECT_FLOAT_EQ(cells_.peak->load(), 0.25f);
  // The stream error reaches the errors cell as the "The microphone stopped (...)" text, not as
  // the raw library text.
  ASSERT_TRUE(host_.fail(AudioError{AudioErrorKind::DeviceNotAvailable, "gone"}));
  EXPECT_EQ(cells_.errors->take(), "The microphone stopped (gone).");
  // Dropping the returned stream is what closes it in the host.
  std::get<std::unique_ptr<InputStream>>(r).reset();
  EXPECT_FALSE(host_.open());
}

TEST_F(Microphone, ListSkipsNamelessDevicesAndRepeats) {
  // The list has two names, because the repeated "USB Mic" and the nameless d are left out.
  EXPECT_EQ(list_microphones(host_).value(), (std::vector<std::string>{"Headset", "USB Mic"}));
  EXPECT_EQ(device_name(AudioDevice{"d", ""}), std::nullopt);
  host_.devices.reset();
  // A failed enumeration still succeeds, with an empty list.
  EXPECT_TRUE(list_microphones(host_).value().empty());
}

// A server that does not answer is said so everywhere, never taken for one
// without microphones, and the opening does not go on to ask it for the
// default.
TEST_F(Microphone, AServerThatDoesNotAnswerIsNotAServerWithoutMicrophones) {
  // Every question to the host now fails with NoAnswer.
  host_.silent = true;
  EXPECT_EQ(list_microphones(host_).error(), "The sound server did not answer.");
  EXPECT_EQ(default_microphone(host_).error(), "The sound server did not answer.");
  // With a name or without one, opening reports the silent server, not a missing microphone.
  for (std::optional<std::string> name : {std::optional<std::string>("USB Mic"), std::optional<std::string>()}) {
    EXPECT_EQ(error_of(open(host_, name, cells_)),
              (VoiceStartError{"The sound server did not answer.", VoiceErrorCode::NoMic}));
  }
  EXPECT_EQ(mic_open_error_text(AudioError{AudioErrorKind::NoAnswer, "late"}),
            (VoiceStartError{"The sound server did not answer.", VoiceErrorCode::NoMic}));
}

}  // namespace
}  // namespace tolvey::voice
