// UTF-8 text helpers used by every part that limits, checks or cleans text.
//
// All functions are pure and safe to call from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvey {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the scalar value at `pos` and moves `pos` past it. An invalid
// sequence yields U+FFFD and moves past its maximal valid prefix (at least one
// byte), as the WHATWG decoder does.
char32_t next_scalar(std::string_view s, std::size_t& pos);

void append_utf8(std::string& out, char32_t c);

bool is_valid_utf8(std::string_view s);

// Bytes to text: every invalid sequence becomes U+FFFD.
std::string decode_lossy(std::string_view bytes);

// The first `n` scalar values of `s` (all of it when shorter).
std::string_view cut_chars(std::string_view s, std::size_t n);

std::size_t count_chars(std::string_view s);

// Code points below 32 and from 127 to 159.
constexpr bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

bool has_control(std::string_view s);

// The text with control characters written as escapes ("\n", "\r", "\t",
// else "\u001b"); everything else, invalid bytes too, as it was.
std::string escape_controls(std::string_view text);

// Unicode's White_Space property.
bool is_white_space(char32_t c);

// `s` without White_Space at either end.
std::string_view trim_white_space(std::string_view s);

}  // namespace tolvey
