// The three sound clips the program carries, whole WAV files in its image:
// 0 for a plain card, 1 for an error card, 2 for a card with actions or a
// warning. Made by tools/make-card-clips.py.
//
// Thread-safety: read-only data; safe from any thread.
#pragma once

#include <cstdint>
#include <span>

namespace cardwick {

std::span<const std::uint8_t> embedded_clip(int kind);

}  // namespace cardwick
