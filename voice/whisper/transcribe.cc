/*
 * Runs one whisper.cpp pass over an utterance using the caller's state, with parameters built by
 * transcribe_params. Short audio is padded, and the segment texts are joined, decoded lossily and
 * cleaned.
 */
#include "voice/whisper/transcribe.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "voice/whisper/text_clean.h"

namespace tolvey::voice {

whisper_full_params transcribe_params(std::size_t n, bool final, int threads) {
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.strategy = WHISPER_SAMPLING_GREEDY;
  p.greedy.best_of = 1;
  p.language = "en";
  p.n_threads = threads;
  p.no_context = true;
  p.no_timestamps = true;
  p.single_segment = true;
  p.print_special = false;
  p.print_progress = false;
  p.print_realtime = false;
  p.print_timestamps = false;
  p.suppress_blank = true;
  p.suppress_nst = true;
  p.temperature_inc = 0.0f;
  if (!final) {
    // n/320 is 50 encoder positions per second of 16 kHz audio, plus a margin of 64. The cap at
    // 1436 keeps the sum at most 1500; for example, 16000 samples gives 114.
    p.audio_ctx = static_cast<int>(std::min<std::size_t>(n / 320, 1436) + 64);
    // 8 tokens per whole second plus 16: 16000 gives 24, and 15999 gives 16.
    p.max_tokens = static_cast<int>((n / 16000) * 8 + 16);
  }
  return p;
}

std::string transcribe(whisper_context* ctx, whisper_state* state, std::span<const float> samples, bool final,
                       int threads) {
  const whisper_full_params params = transcribe_params(samples.size(), final, threads);
  std::vector<float> padded;
  if (samples.size() < kPaddedSamples) {
    padded.assign(samples.begin(), samples.end());
    padded.resize(kPaddedSamples, 0.0f);
    // The span now points into padded, which lives until the function returns; the trace line
    // reports the padded count.
    samples = padded;
  }

  const auto start = std::chrono::steady_clock::now();
  int rc = -1;
  try {
    rc = whisper_full_with_state(ctx, state, params, samples.data(), static_cast<int>(samples.size()));
  } catch (...) {
    rc = -1;  // whisper.cpp may throw (allocation); a failed run is an empty text
  }
  const auto took = std::chrono::steady_clock::now() - start;
  // Any value, even an empty one, turns the trace on.
  if (std::getenv("TOLVEY_VOICE_TRACE") != nullptr) {
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    std::fprintf(stderr, "whisper: %zu samples in %lld ms\n", samples.size(), ms);
  }
  // A nonzero result, including a caught exception, returns empty text without reading any
  // segments.
  if (rc != 0) return {};

  std::string joined;
  const int segments = whisper_full_n_segments_from_state(state);
  for (int i = 0; i < segments; ++i) {
    if (const char* text = whisper_full_get_segment_text_from_state(state, i)) joined += text;
  }
  // The text is decoded lossily first because clean_transcript requires valid UTF-8.
  return clean_transcript(decode_lossy(joined));
}

}  // namespace tolvey::voice
