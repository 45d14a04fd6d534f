// One whisper.cpp run over one utterance, then the text cleaner.
//
//   std::string text = transcribe(ctx, state, samples, /*final=*/true, threads);
//
// Thread-safety: runs on the thread that owns `state` (the speech thread);
// whisper.cpp starts its own workers inside the call.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include <whisper.h>

namespace tolvey::voice {

// Samples below this count (1.1 s) are padded with zeros up to it.
inline constexpr std::size_t kPaddedSamples = 17600;

// Greedy, English, one segment, no context or timestamps; a partial (not
// final) bounds the encoder context and the tokens by the audio's length `n`.
whisper_full_params transcribe_params(std::size_t n, bool final, int threads);

// The cleaned text, or empty when whisper.cpp fails. Writes a timing line to
// stderr when TOLVEY_VOICE_TRACE is set.
std::string transcribe(whisper_context* ctx, whisper_state* state, std::span<const float> samples, bool final,
                       int threads);

}  // namespace tolvey::voice
