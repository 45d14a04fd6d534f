#include "voice/whisper/text_clean.h"

#include <gtest/gtest.h>

namespace tolvey::voice {
namespace {

TEST(CleanTranscript, Cases) {
  struct Case { const char* in; const char* want; };
  const Case cases[] = {
      {" Hello there. (laughs) Hello there.", "Hello there."},
      {"[BLANK_AUDIO]", ""},
      {"Yes (really) no", "Yes no"},
      {"a [b (c] d) e", "a e"},              // one depth for both kinds
      {"So) what", "So) what"},              // an unmatched closer stays
      {"Keep [all of this", "Keep"},         // an unclosed opener drops the rest
      {"Hello there. Hello there. How are you? How are", "Hello there. How are you?"},
      {"A. B. A.", "A. B. A."},              // only a repeat of the last kept sentence goes
      {"e.g. this", "e.g. this"},
      {"Wait!! Wait!!", "Wait!!"},
      {"  lots \t of\n\u00a0space\u2003 ", "lots of space"},  // Unicode White_Space
      {"One. One. One.", "One."},
      {"Hi. Hi", "Hi."},                     // a tail that begins the last sentence goes
      {"Hi. Ho", "Hi. Ho"},
      {"Tail only", "Tail only"},
      {"", ""},
      {". . .", "."},
      {"Caf\u00e9 ol\u00e9? Caf\u00e9 ol\u00e9?", "Caf\u00e9 ol\u00e9?"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_transcript(c.in), c.want) << "input: " << c.in;
}

}  // namespace
}  // namespace tolvey::voice
