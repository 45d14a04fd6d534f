// Tidies what whisper.cpp returns: bracketed sound descriptions go,
// whitespace is collapsed, and a sentence repeated right after itself stays
// once (a tail that repeats the last sentence's beginning goes too).
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace tolvey::voice {

// `text` must be valid UTF-8 (segments are decoded lossily before).
std::string clean_transcript(std::string_view text);

}  // namespace tolvey::voice
