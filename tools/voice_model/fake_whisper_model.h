// Writes a small speech-model file in whisper.cpp's ggml format that always
// transcribes to one chosen text, whatever the audio. Tests and benchmarks use
// it to run the real model load, state, transcription and segment calls where
// no real model can be had.
//
// How: every weight is zero except a few planted rows. With zero attention and
// MLP weights the decoder's residual stream is just token embedding plus
// position embedding; the position embedding of step i points at the i-th
// token of the text (then end-of-text), and the output projection (tied to the
// token embedding) turns that into a near-certain choice. Recognition quality
// cannot be tested with it.
//
//   FakeModelShape shape = FakeModelShape::small();
//   Status s = write_fake_whisper_model("/tmp/m.bin", shape, " Hello world.");
//
// Thread-safety: a plain function; callable from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tolvey::voice_tools {

// The hyper-parameters written into the file's header.
struct FakeModelShape {
  int n_vocab = 51864;      // English-only vocabulary size (fixes the special token ids)
  int n_audio_ctx = 1500;   // encoder positions for 30 s
  int n_audio_state = 64;   // encoder width
  int n_audio_head = 1;     // encoder attention heads
  int n_audio_layer = 1;    // encoder blocks
  int n_text_ctx = 448;     // decoder positions
  int n_text_state = 64;    // decoder width (must equal n_audio_state)
  int n_text_head = 1;      // decoder attention heads
  int n_text_layer = 1;     // decoder blocks
  int n_mels = 80;          // mel bands

  // A few megabytes; loads and runs in milliseconds.
  static FakeModelShape small() { return {}; }
  // The size and shape of the real tiny.en model (about 77 MB).
  static FakeModelShape tiny();
};

// The text cut into the tokens that the model will emit, in order: a token is
// an optional leading blank and then either a run of letters, digits and
// apostrophes or one other character.
std::vector<std::string> fake_model_tokens(std::string_view text);

// Writes the model to `path` (whole: a temporary file, then a rename).
[[nodiscard]] Status write_fake_whisper_model(const std::filesystem::path& path,
                                              const FakeModelShape& shape, std::string_view text);

}  // namespace tolvey::voice_tools
