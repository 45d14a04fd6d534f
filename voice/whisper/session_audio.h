// The three cells of one dictation session that the capture thread fills and
// the speech and level threads empty.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolvey::voice {

// Mono samples at 16 kHz, appended by capture and taken whole by the
// utterance loop. The lock is held only to append or swap.
class SampleBuffer {
 public:
  void append(std::span<const float> samples);
  // Everything appended so far; the buffer is left empty.
  std::vector<float> take();

 private:
  std::mutex mu_;
  std::vector<float> samples_;
};

// The latest failure of the running microphone stream, if nobody took it yet.
class StreamErrorSlot {
 public:
  void store(std::string text);  // a newer failure replaces an older one
  std::optional<std::string> take();

 private:
  std::mutex mu_;
  std::optional<std::string> text_;
};

// The loudest frame since the level thread last looked; never locked.
class PeakLevel {
 public:
  // Stores `rms` when it is louder than what is stored (an atomic maximum).
  void raise(float rms);
  // The stored level; 0.0 is left in its place.
  float swap_out();
  float load() const;

 private:
  std::atomic<uint32_t> bits_{0};  // the bit pattern of a float; 0 is 0.0
};

}  // namespace tolvey::voice
