// Capture through a real PulseAudio daemon with virtual microphones, and the
// engine's whole road: virtual microphone, capture, resampling, voice
// activity, transcription with the generated model, partial and final texts.
#include "voice/whisper/capture_pulse.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>
#include <utility>

#include "voice/whisper/capture_callback.h"
#include "voice/whisper/microphone.h"
#include "voice/whisper/pulse_lib.h"
#include "voice/whisper/pulse_test_server.h"
#include "voice/whisper/report_log.h"
#include "voice/whisper/speech_engine.h"
#include "voice/whisper/voice_test_dir.h"

namespace tolvey::voice {
namespace {

using namespace std::chrono_literals;

struct Cells {
  std::shared_ptr<SampleBuffer> samples = std::make_shared<SampleBuffer>();
  std::shared_ptr<PeakLevel> peak = std::make_shared<PeakLevel>();
  std::shared_ptr<StreamErrorSlot> errors = std::make_shared<StreamErrorSlot>();
};

// Non-zero pseudo-random s16 samples (never zero, so the start can be found).
std::vector<int16_t> pattern(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(1, 20000);
  std::vector<int16_t> v(n);
  for (int16_t& x : v) x = static_cast<int16_t>(rng() % 2 ? d(rng) : -d(rng));
  return v;
}

// Collects captured samples until `enough` of them follow the first non-zero
// one, or a generous limit passes.
std::vector<float> capture_after_first_sound(SampleBuffer& buffer, size_t enough) {
  std::vector<float> got;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<float> more = buffer.take();
    got.insert(got.end(), more.begin(), more.end());
    auto first = std::find_if(got.begin(), got.end(), [](float x) { return x != 0.0f; });
    if (got.end() - first >= static_cast<std::ptrdiff_t>(enough)) return std::vector<float>(first, first + enough);
    std::this_thread::sleep_for(20ms);
  }
  return {};
}

class PulseCapture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new PulseTestServer(
        {{"mic16", "Mic 16k", 16000, 1}, {"mic48", "Mic 48k", 48000, 2}, {"mic32", "Mic 32-bit", 16000, 1, "s32le"}});
  }
  static void TearDownTestSuite() { delete server_; }
  void SetUp() override {
    ASSERT_TRUE(server_->ok()) << server_->error();
    host_ = make_pulse_host(server_->address());
  }

  static PulseTestServer* server_;
  std::unique_ptr<AudioHost> host_;
};
PulseTestServer* PulseCapture::server_ = nullptr;

TEST_F(PulseCapture, ListsMicrophonesByDescriptionWithoutMonitors) {
  EXPECT_EQ(list_microphones(*host_).value(), (std::vector<std::string>{"Mic 16k", "Mic 48k", "Mic 32-bit"}));
  EXPECT_TRUE(default_microphone(*host_).ok());
  auto config = host_->default_input_config(AudioDevice{"mic48", "Mic 48k"});
  ASSERT_TRUE(std::holds_alternative<InputConfig>(config));
  EXPECT_EQ(std::get<InputConfig>(config).sample_rate, 48000u);
  EXPECT_EQ(std::get<InputConfig>(config).channels, 2);
  EXPECT_EQ(std::get<InputConfig>(config).format, SampleFormat::I16);
  // A source wider than 16 bits is asked for floats; the server converts.
  config = host_->default_input_config(AudioDevice{"mic32", "Mic 32-bit"});
  ASSERT_TRUE(std::holds_alternative<InputConfig>(config));
  EXPECT_EQ(std::get<InputConfig>(config).format, SampleFormat::F32);
}

// Also from a source whose own format is s32: no microphone is refused for
// the format it works in.
TEST_F(PulseCapture, At16kMonoTheCapturedSamplesAreWhatWasFed) {
  struct Case {
    const char* name;
    size_t mic;
    float tolerance;  // the server's s32-to-float conversion divides by 2^31 - 1
  };
  for (const Case& k : {Case{"Mic 16k", 0, 0.0f}, Case{"Mic 32-bit", 2, 1e-6f}}) {
    Cells c;
    auto opened = open_microphone(*host_, k.name, c.samples, c.peak, c.errors);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InputStream>>(opened)) << std::get<VoiceStartError>(opened).text;
    const std::vector<int16_t> fed = pattern(8000, 1);
    server_->feed(k.mic, fed);
    const std::vector<float> got = capture_after_first_sound(*c.samples, fed.size());
    ASSERT_EQ(got.size(), fed.size()) << k.name;
    for (size_t i = 0; i < fed.size(); ++i) ASSERT_NEAR(got[i], static_cast<float>(fed[i]) / 32768.0f, k.tolerance) << i;
    EXPECT_GT(c.peak->load(), 0.1f);
    EXPECT_FALSE(c.errors->take());
  }
}

TEST_F(PulseCapture, At48kStereoTheCapturedSamplesAreTheMixedAndResampledFeed) {
  Cells c;
  auto opened = open_microphone(*host_, "Mic 48k", c.samples, c.peak, c.errors);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InputStream>>(opened)) << std::get<VoiceStartError>(opened).text;
  const std::vector<int16_t> fed = pattern(2 * 9600, 2);
  server_->feed(1, fed);
  const std::vector<float> got = capture_after_first_sound(*c.samples, 3000);
  ASSERT_EQ(got.size(), 3000u);

  // Silence came before the feed, so the first box may hold 0, 1 or 2 zeros.
  std::vector<float> mono;
  mix_to_mono(InputBuffer{SampleFormat::I16, fed.data(), fed.size()}, 2, mono);
  bool matched = false;
  for (size_t zeros = 0; zeros < 3 && !matched; ++zeros) {
    std::vector<float> in(zeros, 0.0f);
    in.insert(in.end(), mono.begin(), mono.end());
    Resampler16k r = Resampler16k::for_rate(48000);
    std::vector<float> want;
    resample_to_16k(r, in, want);
    auto first = std::find_if(want.begin(), want.end(), [](float x) { return x != 0.0f; });
    matched = std::equal(got.begin(), got.end(), first);
  }
  EXPECT_TRUE(matched);
}

TEST_F(PulseCapture, AnUnknownNameOpensTheDefault) {
  Cells c;
  auto opened = open_microphone(*host_, "Nobody's Mic", c.samples, c.peak, c.errors);
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<InputStream>>(opened));
}

TEST(PulseNoMicrophone, AnOutputMonitorIsNoMicrophone) {
  PulseTestServer server({});
  ASSERT_TRUE(server.ok()) << server.error();
  auto host = make_pulse_host(server.address());
  EXPECT_TRUE(list_microphones(*host).value().empty());
  EXPECT_EQ(default_microphone(*host).error(), "No microphone was found.");
  Cells c;
  auto opened = open_microphone(*host, std::nullopt, c.samples, c.peak, c.errors);
  ASSERT_TRUE(std::holds_alternative<VoiceStartError>(opened));
  EXPECT_EQ(std::get<VoiceStartError>(opened), (VoiceStartError{"No microphone was found.", VoiceErrorCode::NoMic}));
}

TEST(PulseNoServer, NothingToConnectToMeansNoMicrophone) {
  TestDir dir;
  auto host = make_pulse_host("unix:" + (dir / "nothing-here").string());
  EXPECT_TRUE(list_microphones(*host).value().empty());
  EXPECT_EQ(default_microphone(*host).error(), "No microphone was found.");
}

// Moments no real server can be timed to, made by standing a function in
// front of one of libpulse's while a real server answers.
template <class Fn>
class StandIn {
 public:
  StandIn(Fn PulseLib::*slot, Fn with) : slot_(slot), original_(pulse_lib_table()->*slot) {
    pulse_lib_table()->*slot_ = with;
  }
  ~StandIn() { pulse_lib_table()->*slot_ = original_; }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

 private:
  Fn PulseLib::*slot_;
  Fn original_;
};

// What the stand-ins act on; they run on the asking thread.
struct Moment {
  PulseTestServer* crashing = nullptr;  // crashes right after a question went out
  bool asked = false;                   // a question went out: the next wake-up comes late
  std::chrono::milliseconds late_by{0};
  decltype(PulseLib::pa_context_get_server_info) server_info = nullptr;
  decltype(PulseLib::pa_context_get_source_info_list) source_list = nullptr;
  decltype(PulseLib::pa_threaded_mainloop_wait) wait = nullptr;
} moment;

void after_asking() {
  moment.asked = true;
  if (moment.crashing) moment.crashing->crash();
}

pa_operation* ask_server_info(pa_context* c, pa_server_info_cb_t cb, void* data) {
  pa_operation* op = moment.server_info(c, cb, data);
  after_asking();
  return op;
}

pa_operation* ask_source_list(pa_context* c, pa_source_info_cb_t cb, void* data) {
  pa_operation* op = moment.source_list(c, cb, data);
  after_asking();
  return op;
}

// The caller wakes for the answer, then gets the lock back only well after
// its time limit: the answer and the end of the time are there together.
void wait_and_wake_late(pa_threaded_mainloop* loop) {
  moment.wait(loop);
  if (!std::exchange(moment.asked, false)) return;
  pulse_lib()->pa_threaded_mainloop_unlock(loop);
  std::this_thread::sleep_for(moment.late_by);
  pulse_lib()->pa_threaded_mainloop_lock(loop);
}

// The stand-ins above in place while it lives, acting as `moment` says.
struct StandIns {
  // The library's own functions, kept before the stand-ins take their places.
  static bool reset_moment() {
    moment = Moment{};
    moment.server_info = pulse_lib()->pa_context_get_server_info;
    moment.source_list = pulse_lib()->pa_context_get_source_info_list;
    moment.wait = pulse_lib()->pa_threaded_mainloop_wait;
    return true;
  }
  ~StandIns() { moment = Moment{}; }
  bool reset = reset_moment();
  StandIn<decltype(PulseLib::pa_context_get_server_info)> server_info{&PulseLib::pa_context_get_server_info,
                                                                      &ask_server_info};
  StandIn<decltype(PulseLib::pa_context_get_source_info_list)> source_list{&PulseLib::pa_context_get_source_info_list,
                                                                           &ask_source_list};
  StandIn<decltype(PulseLib::pa_threaded_mainloop_wait)> wait{&PulseLib::pa_threaded_mainloop_wait,
                                                              &wait_and_wake_late};
};

// The two questions that the voice commands ask, and what came of them.
struct Question {
  const char* name;
  std::string (*ask)(AudioHost&);
};
constexpr Question kQuestions[] = {
    {"default microphone",
     [](AudioHost& h) {
       Status s = default_microphone(h);
       return s ? std::string("present") : s.error();
     }},
    {"microphone list",
     [](AudioHost& h) {
       auto names = list_microphones(h);
       return names ? std::to_string(names->size()) + " listed" : names.error();
     }},
};

// libpulse cancels the questions still open when the connection ends: a
// server that crashed meanwhile has not answered, which is no empty answer
// (no microphone, none listed).
TEST(PulseMoments, AServerThatCrashesMidQuestionDidNotAnswer) {
  for (const Question& q : kQuestions) {
    SCOPED_TRACE(q.name);
    PulseTestServer server({{"desk", "Desk Mic", 16000, 1}});
    ASSERT_TRUE(server.ok()) << server.error();
    auto host = make_pulse_host(server.address());
    StandIns standing;
    moment.crashing = &server;
    EXPECT_EQ(q.ask(*host), "The sound server did not answer.");
  }
}

// The answer is looked at before the time: one that came in the same
// wake-up as the end of the time counts.
TEST(PulseMoments, AnAnswerThatCameWithTheEndOfTheTimeCounts) {
  PulseTestServer server({{"desk", "Desk Mic", 16000, 1}});
  ASSERT_TRUE(server.ok()) << server.error();
  auto host = make_pulse_host(server.address(), 200ms);
  StandIns standing;
  moment.late_by = 1s;
  const char* expected[] = {"present", "1 listed"};
  for (std::size_t i = 0; i < std::size(kQuestions); ++i) {
    SCOPED_TRACE(kQuestions[i].name);
    EXPECT_EQ(kQuestions[i].ask(*host), expected[i]);
  }
}

// Runs a program to the end; true when it exited with 0.
bool run(std::vector<std::string> args) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<int16_t> read_s16(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> v(bytes.size() / 2);
  std::memcpy(v.data(), bytes.data(), v.size() * 2);
  return v;
}

TEST(PulseWholeRoad, SpokenWordsBecomePartialAndFinalTexts) {
  TestDir dir;
  const std::filesystem::path model = dir.model("model.bin", " Hello world.");
  // Speech made here: espeak-ng speaks, sox makes it 48 kHz stereo s16.
  ASSERT_TRUE(run({"espeak-ng", "-w", (dir / "speech.wav").string(), "hello world, this is a dictation test"}));
  ASSERT_TRUE(run({"sox", (dir / "speech.wav").string(), "-r", "48000", "-c", "2", "-b", "16", "-e", "signed-integer",
                   "-t", "raw", (dir / "speech.raw").string()}));
  const std::vector<int16_t> speech = read_s16(dir / "speech.raw");
  ASSERT_GT(speech.size(), 48000u * 2);

  PulseTestServer server({{"voice", "Desk Mic", 48000, 2}});
  ASSERT_TRUE(server.ok()) << server.error();
  auto host = make_pulse_host(server.address());
  ModelCache cache;
  ReportLog log;
  auto started = start_engine(model, "Desk Mic", log.reporter(), EngineEnv{host.get(), &cache, nullptr, true});
  ASSERT_TRUE(std::holds_alternative<SpeechEngine>(started)) << std::get<VoiceStartError>(started).text;

  server.feed(0, std::vector<int16_t>(48000 * 2 / 2, 0));  // half a second of quiet first
  server.feed(0, speech);
  ASSERT_TRUE(log.wait_for<Final>()) << "the silence after the speech ends the utterance";
  std::get<SpeechEngine>(started).stop();

  // How many partials come while the words are spoken depends on how fast
  // this machine transcribes; the texts and their order do not.
  const std::vector<VoiceReport> texts = log.texts();
  ASSERT_GE(texts.size(), 2u);
  for (std::size_t i = 0; i + 2 < texts.size(); ++i) EXPECT_EQ(texts[i], VoiceReport(Partial{"Hello world."}));
  EXPECT_EQ(texts[texts.size() - 2], VoiceReport(Final{"Hello world."}));
  EXPECT_EQ(texts.back(), VoiceReport(Ended{}));
  float loudest = 0.0f;
  for (const VoiceReport& r : log.reports()) {
    if (auto* l = std::get_if<Level>(&r)) loudest = std::max(loudest, l->level);
  }
  EXPECT_GT(loudest, 0.02f);
  EXPECT_TRUE(std::holds_alternative<Ended>(log.reports().back()));
}

}  // namespace
}  // namespace tolvey::voice
