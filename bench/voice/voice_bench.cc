// Dictation figures, printed, never asserted:
//  1. transcription of a 10 s clip through our engine's `transcribe` next to
//     whisper.cpp's own whisper-cli (same tree, same generated tiny-shaped
//     model, same thread count, same decoding settings), as a ratio; the goal
//     is at most 1.05x. Both run as fresh processes and both figures leave out
//     the model load: whisper-cli's total time less its load time, and ours
//     the state creation plus `transcribe`. The warm figure (a session's
//     second and later utterances) is printed beside it.
//  2. CPU time of capture (mixing 48 kHz stereo, resampling, peak level) and
//     of voice-activity detection per second of audio.
//
// usage: voice_bench [--threads N] [--runs N]
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <whisper.h>

#include "tools/voice_model/fake_whisper_model.h"
#include "voice/whisper/capture_callback.h"
#include "voice/whisper/model_cache.h"
#include "voice/whisper/speech_engine.h"
#include "voice/whisper/transcribe.h"
#include "voice/whisper/utterance_loop.h"

namespace {

using namespace tolvey::voice;
namespace fs = std::filesystem;

constexpr size_t kRate = 16000;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Syllable-like bursts of a tone with pauses, 16 kHz mono.
std::vector<float> clip(double seconds) {
  std::vector<float> s(static_cast<size_t>(seconds * kRate));
  for (size_t i = 0; i < s.size(); ++i) {
    const bool voiced = (i % 8000) < 5600 && (i / 8000) % 5 != 4;
    s[i] = voiced ? 0.2f * std::sin(0.07f * static_cast<float>(i)) * std::sin(0.0009f * static_cast<float>(i)) : 0.0f;
  }
  return s;
}

void write_wav(const fs::path& p, const std::vector<float>& s) {
  std::ofstream out(p, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const uint32_t bytes = static_cast<uint32_t>(s.size() * 2);
  out << "RIFF";
  u32(36 + bytes);
  out << "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(kRate);
  u32(kRate * 2);
  u16(2);
  u16(16);
  out << "data";
  u32(bytes);
  for (float x : s) {
    const int16_t v = static_cast<int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
    u16(static_cast<uint16_t>(v));
  }
}

// Runs whisper-cli once; its total time less its load time, in ms (< 0: failed).
double run_cli(const fs::path& model, const fs::path& wav, int threads, const fs::path& log) {
  const std::string cmd = std::string("'") + TOLVEY_WHISPER_CLI + "' -m '" + model.string() + "' -f '" + wav.string() +
                          "' -t " + std::to_string(threads) +
                          " -l en -bs 1 -bo 1 -nf -nt -sns -ng -nfa > '" + log.string() + "' 2>&1";
  if (std::system(cmd.c_str()) != 0) return -1;
  std::ifstream in(log);
  std::string line;
  double load = -1, total = -1;
  while (std::getline(in, line)) {
    auto value = [&](const char* key) {
      const size_t at = line.find(key);
      return at == std::string::npos ? -1.0 : std::atof(line.c_str() + line.find('=', at) + 1);
    };
    if (line.find("load time") != std::string::npos) load = value("load time");
    if (line.find("total time") != std::string::npos) total = value("total time");
  }
  return load < 0 || total < 0 ? -1 : total - load;
}

// The child: loads the model, then times state creation and one transcription.
int child(const char* model, int threads) {
  ModelCache cache;
  auto got = cache.get(model);
  if (!std::holds_alternative<WhisperModel>(got)) return 1;
  WhisperModel ctx = std::get<WhisperModel>(got);
  const std::vector<float> audio = clip(10.0);
  const auto t0 = std::chrono::steady_clock::now();
  whisper_state* state = whisper_init_state(ctx.get());
  const std::string text = transcribe(ctx.get(), state, audio, true, threads);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  whisper_free_state(state);
  std::printf("%f\n", text.empty() ? -1.0 : ms);
  return 0;
}

double run_child(const char* self, const fs::path& model, int threads, const fs::path& out) {
  const std::string cmd = std::string("'") + self + "' --child '" + model.string() + "' " + std::to_string(threads) +
                          " > '" + out.string() + "'";
  if (std::system(cmd.c_str()) != 0) return -1;
  std::ifstream in(out);
  double ms = -1;
  in >> ms;
  return ms;
}

void bench_transcription(const char* self, const fs::path& dir, int threads, int runs) {
  const fs::path model = dir / "tiny-shaped.bin";
  const std::string text = " The quick brown fox jumps over the lazy dog.";
  if (!tolvey::voice_tools::write_fake_whisper_model(model, tolvey::voice_tools::FakeModelShape::tiny(), text).ok()) {
    std::fprintf(stderr, "cannot write the model\n");
    std::exit(1);
  }
  const std::vector<float> audio = clip(10.0);
  write_wav(dir / "clip.wav", audio);

  ModelCache cache;
  auto got = cache.get(model);
  if (!std::holds_alternative<WhisperModel>(got)) {
    std::fprintf(stderr, "cannot load the model: %s\n", std::get<VoiceStartError>(got).text.c_str());
    std::exit(1);
  }
  WhisperModel ctx = std::get<WhisperModel>(got);
  whisper_state* state = whisper_init_state(ctx.get());

  std::vector<double> warm, ours, theirs;
  std::string said;
  // Alternate the runs so drifts in machine load hit each alike; the first
  // round warms the file cache and is not counted.
  for (int i = 0; i <= runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    said = transcribe(ctx.get(), state, audio, true, threads);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    const double fresh = run_child(self, model, threads, dir / "child.out");
    const double cli = run_cli(model, dir / "clip.wav", threads, dir / "cli.log");
    if (fresh < 0 || cli < 0) {
      std::fprintf(stderr, "a run failed; see %s\n", (dir / "cli.log").c_str());
      std::exit(1);
    }
    if (i == 0) continue;
    warm.push_back(ms);
    ours.push_back(fresh);
    theirs.push_back(cli);
  }
  whisper_free_state(state);

  const double a = median(ours), b = median(theirs);
  std::printf("transcription of a 10 s clip, tiny-shaped model, %d threads, median of %d runs\n", threads, runs);
  std::printf("  engine, fresh process : %8.1f ms  (state + transcribe; text: \"%s\")\n", a, said.c_str());
  std::printf("  whisper-cli           : %8.1f ms  (total less load)\n", b);
  std::printf("  ratio                 : %8.3fx  (goal: at most 1.05x)\n", a / b);
  std::printf("  engine, warm state    : %8.1f ms  (later utterances of a session)\n", median(warm));
}

void bench_capture_and_detection() {
  constexpr int kSeconds = 60;
  // 48 kHz stereo i16 in 10 ms buffers, as a desktop microphone delivers.
  const std::vector<float> mono = clip(kSeconds * 3.0);  // 48k frames
  std::vector<int16_t> stereo(mono.size() * 2);
  for (size_t i = 0; i < mono.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = static_cast<int16_t>(mono[i] * 32767);

  CaptureState state{std::make_shared<PeakLevel>(), std::make_shared<SampleBuffer>(), Resampler16k::for_rate(48000), 2};
  const double c0 = cpu_seconds();
  for (size_t at = 0; at < stereo.size(); at += 960) {
    const size_t n = std::min<size_t>(960, stereo.size() - at);
    capture_callback(state, InputBuffer{SampleFormat::I16, stereo.data() + at, n});
  }
  const double capture = cpu_seconds() - c0;
  std::vector<float> captured = state.samples->take();

  // Detection: the utterance loop over the captured audio in simulated time,
  // with a transcription that costs nothing.
  struct Feed final : tolvey::Clock {
    SampleBuffer* buffer;
    const std::vector<float>* audio;
    std::atomic<bool>* stop;
    size_t at = 0;
    tolvey::MonoTime now{};
    tolvey::WallTime wall() const override { return {}; }
    tolvey::MonoTime mono() const override { return now; }
    void sleep_for(std::chrono::nanoseconds d) override {
      now += std::chrono::duration_cast<tolvey::MonoTime::duration>(d);
      const size_t n = std::min<size_t>(480, audio->size() - at);
      buffer->append(std::span<const float>(audio->data() + at, n));
      at += n;
      if (at >= audio->size()) stop->store(true);
    }
  };
  SampleBuffer buffer;
  StreamErrorSlot errors;
  std::atomic<bool> stop{false}, cancel{true};
  Feed feed;
  feed.buffer = &buffer;
  feed.audio = &captured;
  feed.stop = &stop;
  int transcriptions = 0;
  const VoiceReporter report = [](VoiceReport) {};
  const Transcriber none = [&](std::span<const float>, bool) {
    ++transcriptions;
    return std::string();
  };
  const double d0 = cpu_seconds();
  run_utterance_loop({buffer, errors, stop, cancel, report, none, feed});
  const double detection = cpu_seconds() - d0;

  std::printf("capture and detection, %d s of 48 kHz stereo i16 audio\n", kSeconds);
  std::printf("  capture (mix, resample, peak) : %8.1f us CPU per second of audio\n", capture * 1e6 / kSeconds);
  std::printf("  voice-activity detection      : %8.1f us CPU per second of audio (%d transcriptions skipped)\n",
              detection * 1e6 / kSeconds, transcriptions);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return child(argv[2], std::atoi(argv[3]));
  int threads = whisper_thread_count(std::thread::hardware_concurrency());
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--threads") == 0) threads = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  std::string tmpl = (fs::temp_directory_path() / "voice-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  bench_transcription(argv[0], dir, threads, runs);
  bench_capture_and_detection();
  fs::remove_all(dir);
  return 0;
}
