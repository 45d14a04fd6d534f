/*
 * Cleans a whisper transcript in three passes that clean_transcript applies in this order: drop
 * bracketed spans, collapse whitespace, drop sentences repeated back to back. Removing "(laughs)"
 * leaves a double space, which the collapse turns into one, so the repeat check then compares
 * equal text.
 */
#include "voice/whisper/text_clean.h"

#include <vector>

#include "common/utf8.h"

namespace tolvey::voice {
namespace {

// "[" and "(" open, "]" and ")" close, one depth for both; everything inside
// goes, an unmatched closer stays.
std::string remove_bracketed(std::string_view text) {
  std::string out;
  int depth = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    // next_scalar moves pos past one UTF-8 scalar, and the slice from start to pos copies its
    // original bytes. An opener that is never closed drops the rest of the text.
    const char32_t c = next_scalar(text, pos);
    if (c == U'[' || c == U'(') {
      ++depth;
    } else if ((c == U']' || c == U')') && depth > 0) {
      --depth;
    } else if (depth == 0) {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  bool gap = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    if (is_white_space(next_scalar(text, pos))) {
      gap = true;
      continue;
    }
    // A space is written only between two kept runs, so leading and trailing whitespace vanish.
    if (gap && !out.empty()) out.push_back(' ');
    gap = false;
    out.append(text.substr(start, pos - start));
  }
  return out;
}

std::string drop_repeated_sentences(std::string_view text) {
  std::vector<std::string_view> kept;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '.' && c != '?' && c != '!') continue;
    // A terminator ends a sentence only at the end of the text or before a space. So "e.g. this"
    // breaks only after "g.", and the first "!" of "Wait!!" does not end a sentence.
    if (i + 1 != text.size() && text[i + 1] != ' ') continue;
    std::string_view sentence = trim_white_space(text.substr(begin, i + 1 - begin));
    begin = i + 1;
    // A sentence is compared only with the last one kept, so "A. B. A." stays whole.
    if (sentence.empty() || (!kept.empty() && kept.back() == sentence)) continue;
    kept.push_back(sentence);
  }
  std::string_view tail = trim_white_space(text.substr(begin));
  // A tail that is a prefix of the last kept sentence is dropped: "Hi. Hi" becomes "Hi.".
  if (!tail.empty() && !(!kept.empty() && kept.back().starts_with(tail))) kept.push_back(tail);
  std::string out;
  for (std::string_view piece : kept) {
    if (!out.empty()) out.push_back(' ');
    out.append(piece);
  }
  return out;
}

}  // namespace

std::string clean_transcript(std::string_view text) {
  return drop_repeated_sentences(collapse_white_space(remove_bracketed(text)));
}

}  // namespace tolvey::voice
