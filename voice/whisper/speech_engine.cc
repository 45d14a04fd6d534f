/*
 * Starts a dictation session on its own speech thread, which sends its results to the reporter.
 * spawn_speech_thread checks the model file, starts the thread and blocks on a promise until the
 * thread holds the model, a whisper state and an open microphone, or sends a start error. After
 * replying, the thread runs the utterance loop, with an optional level thread reporting peaks
 * every 66 ms, then reports Ended. SpeechEngine owns the thread and the shared stop and cancel
 * flags; stop, cancel, move assignment and destruction all set stop and join.
 */
#include "voice/whisper/speech_engine.h"

#include <algorithm>
#include <future>
#include <system_error>

#include <whisper.h>

#include "voice/whisper/microphone.h"
#include "voice/whisper/session_audio.h"
#include "platform/process/process.h"
#include "voice/whisper/transcribe.h"
#include "voice/whisper/utterance_loop.h"

namespace tolvey::voice {
namespace {

using StartReply = std::optional<VoiceStartError>;  // nothing: started
constexpr auto kLevelEvery = std::chrono::milliseconds(66);
constexpr const char* kNoContext = "Failed to create a new whisper context.";

// Fills each dependency left null with its process-wide default, so a test may replace any one of
// them alone.
EngineEnv filled(EngineEnv env) {
  if (!env.audio) env.audio = &system_audio_host();
  if (!env.models) env.models = &model_cache();
  if (!env.clock) env.clock = &real_clock();
  return env;
}

void level_meter_loop(const std::atomic<bool>& level_stop, const VoiceReporter& report, PeakLevel& peak,
                      Clock& clock) {
  platform::set_current_thread_name("tolvey-voice-level");
  // Checked before the first sleep, so a finish() that ran before this thread started ends it
  // without any report.
  if (level_stop.load()) return;
  for (;;) {
    clock.sleep_for(kLevelEvery);
    if (level_stop.load()) return;
    // swap_out resets the peak, so each Level is the loudest frame of the last interval, clamped
    // to 0..1.
    report(Level{std::clamp(peak.swap_out(), 0.0f, 1.0f)});
  }
}

// Stops and joins the level thread however the speech thread leaves, so that
// no Level can follow Ended and no thread is left running.
class LevelThread {
 public:
  LevelThread() = default;
  LevelThread(const LevelThread&) = delete;
  LevelThread& operator=(const LevelThread&) = delete;
  ~LevelThread() { finish(); }

  void start(const VoiceReporter& report, PeakLevel& peak, Clock& clock) {
    // If creating the thread throws, thread_ stays unjoinable, and finish() still works.
    try {
      thread_ = std::thread(level_meter_loop, std::cref(stop_), std::cref(report), std::ref(peak), std::ref(clock));
    } catch (const std::system_error&) {
      // The session goes on without level reports.
    }
  }
  void finish() {
    // A second call finds the thread already joined, so the destructor may call this again after
    // an explicit finish.
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct SpeechThreadArgs {
  std::filesystem::path model_path;
  std::optional<std::string> microphone;
  std::shared_ptr<const VoiceReporter> reporter;
  // These alias the one Flags object, keeping it alive for as long as the thread holds them.
  std::shared_ptr<const std::atomic<bool>> stop;
  std::shared_ptr<const std::atomic<bool>> cancel;
  EngineEnv env;
};

void run_speech_thread(SpeechThreadArgs& a, std::promise<StartReply>& start) {
  // get may load the model while holding the cache lock, so a second start waits here for the
  // first.
  auto got = a.env.models->get(a.model_path);
  if (auto* e = std::get_if<VoiceStartError>(&got)) {
    start.set_value(std::move(*e));
    return;
  }
  WhisperModel model = std::move(std::get<WhisperModel>(got));

  whisper_state* raw_state = nullptr;
  // An exception from whisper_init_state is treated like a null state and reported as an Other
  // start error.
  try {
    raw_state = whisper_init_state(model.get());
  } catch (...) {
    raw_state = nullptr;
  }
  if (raw_state == nullptr) {
    start.set_value(VoiceStartError{std::string("Whisper could not start (") + kNoContext + ").", VoiceErrorCode::Other});
    return;
  }
  // From here on, the state is freed with whisper_free_state on every path out.
  std::unique_ptr<whisper_state, void (*)(whisper_state*)> state(raw_state, whisper_free_state);

  auto samples = std::make_shared<SampleBuffer>();
  auto errors = std::make_shared<StreamErrorSlot>();
  auto peak = std::make_shared<PeakLevel>();
  // For example, 12 processors give 4 transcription threads and 6 give 3.
  const int threads = whisper_thread_count(std::thread::hardware_concurrency());

  auto opened = open_microphone(*a.env.audio, a.microphone, samples, peak, errors);
  if (auto* e = std::get_if<VoiceStartError>(&opened)) {
    start.set_value(std::move(*e));
    return;
  }
  std::unique_ptr<InputStream> stream = std::move(std::get<std::unique_ptr<InputStream>>(opened));
  // The reply goes out only after the microphone is open, so the caller gets either a running
  // session or an error, never both.
  start.set_value(std::nullopt);

  {
    // Scoping the level thread to this block stops and joins it before Ended is reported, also
    // when run_utterance_loop throws.
    LevelThread level;
    if (a.env.level_thread) level.start(*a.reporter, *peak, *a.env.clock);
    const Transcriber transcriber = [&](std::span<const float> s, bool final) {
      return transcribe(model.get(), state.get(), s, final, threads);
    };
    run_utterance_loop({*samples, *errors, *a.stop, *a.cancel, *a.reporter, transcriber, *a.env.clock});
    level.finish();
  }
  (*a.reporter)(Ended{});
  // Closes the microphone, then frees the state made from this model, then drops this thread's
  // model reference.
  stream.reset();
  state.reset();
  model.reset();
}

// Takes the args and the promise by value, so they live in this thread; if an exception leaves
// before a reply, the destroyed promise breaks the caller's future.
void speech_thread_main(SpeechThreadArgs a, std::promise<StartReply> start) {
  platform::set_current_thread_name("tolvey-voice");
  try {
    run_speech_thread(a, start);
  } catch (...) {
    // An abnormal end: before the reply the caller sees "the speech thread
    // ended"; after it, stop and cancel still return normally.
  }
}

}  // namespace

// Half the processors, at least 1 and at most 4; 0, an unknown count, gives 2. For example, 1
// gives 1 and 20 gives 4.
int whisper_thread_count(unsigned processors) {
  if (processors == 0) return 2;
  const unsigned half = processors / 2;
  return half == 0 ? 1 : static_cast<int>(std::min(half, 4u));
}

SpeechEngine::SpeechEngine(std::shared_ptr<Flags> flags, std::thread thread)
    : flags_(std::move(flags)), thread_(std::move(thread)) {}

// Stops and joins the current session before taking the other's, so a joinable std::thread is
// never overwritten, which would call std::terminate.
SpeechEngine& SpeechEngine::operator=(SpeechEngine&& other) noexcept {
  if (this != &other) {
    finish_engine();
    flags_ = std::move(other.flags_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

SpeechEngine::~SpeechEngine() { finish_engine(); }

void SpeechEngine::stop() { finish_engine(); }

void SpeechEngine::cancel() {
  if (flags_) flags_->cancel.store(true);  // before stop: a thread that sees stop sees cancel
  finish_engine();
}

void SpeechEngine::finish_engine() {
  // Null flags means a moved-from engine; a joined or moved thread is not joinable, so repeated
  // calls are harmless.
  if (flags_) flags_->stop.store(true);
  if (thread_.joinable()) thread_.join();
}

std::variant<SpeechEngine, VoiceStartError> start_engine(const std::filesystem::path& model,
                                                         std::optional<std::string> microphone,
                                                         VoiceReporter reporter, EngineEnv env) {
  return spawn_speech_thread(model, std::move(microphone), std::move(reporter), env);
}

std::variant<SpeechEngine, VoiceStartError> spawn_speech_thread(const std::filesystem::path& model,
                                                                std::optional<std::string> microphone,
                                                                VoiceReporter reporter, EngineEnv env) {
  std::error_code ec;
  // Checked before any thread starts; with ec, an unreadable path counts as not downloaded instead
  // of throwing.
  if (!std::filesystem::is_regular_file(model, ec)) {
    return VoiceStartError{"The speech model is not downloaded yet.", VoiceErrorCode::NoModel};
  }
  auto flags = std::make_shared<SpeechEngine::Flags>();
  std::promise<StartReply> reply;
  std::future<StartReply> answer = reply.get_future();
  SpeechThreadArgs args{model,
                        std::move(microphone),
                        std::make_shared<const VoiceReporter>(std::move(reporter)),
                        std::shared_ptr<const std::atomic<bool>>(flags, &flags->stop),
                        std::shared_ptr<const std::atomic<bool>>(flags, &flags->cancel),
                        filled(env)};
  std::thread thread;
  try {
    // args and reply move into the thread; only answer is used here afterwards.
    thread = std::thread(speech_thread_main, std::move(args), std::move(reply));
  } catch (const std::system_error& e) {
    return VoiceStartError{e.code().message(), VoiceErrorCode::Other};
  }
  try {
    // Blocks until the thread replies; an empty reply means the session started.
    StartReply r = answer.get();
    if (r) {
      // A thread that replied with an error returns right after, so this join does not wait on a
      // session.
      thread.join();
      return std::move(*r);
    }
  } catch (const std::future_error&) {
    thread.join();
    return VoiceStartError{"the speech thread ended", VoiceErrorCode::Other};
  }
  // The thread keeps running; the engine now owns it and the flags.
  return SpeechEngine(std::move(flags), std::move(thread));
}

}  // namespace tolvey::voice
