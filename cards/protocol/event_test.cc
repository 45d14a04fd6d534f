/*
 * Checks the exact wire text of every event alternative, the escapes put_string writes, and the
 * character limits of command_echo, clip_chars, sanitize_printable and bad_line_event. Each case
 * compares a whole line, so any change to member order, escaping or limits shows as a string
 * mismatch.
 */
#include "cards/protocol/event.h"

#include <gtest/gtest.h>

namespace cardwick {
namespace {

// One table covers each alternative, all four dismiss kinds, empty and non-empty id lists and
// three combinations of the error's optional members.
TEST(Event, WireForms) {
  const struct {
    Event event;
    const char* line;
  } cases[] = {
      {ready_event(),
       R"({"event":"ready","version":"0.4.1","protocol":1,"platform":"linux","supported":true})"},
      {PostedEvent{"a"}, R"({"event":"posted","id":"a"})"},
      {ActionEvent{"a", "ok"}, R"({"event":"action","id":"a","action":"ok"})"},
      {ClickEvent{"a"}, R"({"event":"click","id":"a"})"},
      {DismissEvent{"a", DismissHow::user}, R"({"event":"dismiss","id":"a","how":"user"})"},
      {DismissEvent{"a", DismissHow::timeout}, R"({"event":"dismiss","id":"a","how":"timeout"})"},
      {DismissEvent{"a", DismissHow::closed}, R"({"event":"dismiss","id":"a","how":"closed"})"},
      {DismissEvent{"a", DismissHow::pushed}, R"({"event":"dismiss","id":"a","how":"pushed"})"},
      {CardsEvent{}, R"({"event":"cards","ids":[]})"},
      {CardsEvent{{"a", "b"}}, R"({"event":"cards","ids":["a","b"]})"},
      {ErrorEvent{"m", std::nullopt, std::nullopt}, R"({"event":"error","message":"m"})"},
      {ErrorEvent{"m", std::nullopt, "c"}, R"({"event":"error","message":"m","command":"c"})"},
      {ErrorEvent{"m", "i", "c"}, R"({"event":"error","message":"m","id":"i","command":"c"})"},
      // Escapes: quote, backslash, the short control escapes, \u00xx for the
      // rest; DEL, the solidus and non-ASCII text as they are.
      {PostedEvent{"q\"b\\\b\t\n\f\r\x01\x1f\x7f/\xE2\x80\xA6"},
       "{\"event\":\"posted\",\"id\":\"q\\\"b\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\x7f/\xE2\x80\xA6\"}"},
  };
  // Each line is compared whole, so member order matters as much as content.
  for (const auto& c : cases) EXPECT_EQ(write_event(c.event), c.line);
  // Pins the fallback line's length so its text cannot change unnoticed.
  EXPECT_EQ(kEncodeFailedLine.size(), 51u);
}

TEST(Event, CommandEcho) {
  // 1000 letters pass the 200-character limit, giving 200 letters plus the ellipsis; exactly 200
  // letters give no ellipsis.
  EXPECT_EQ(command_echo(std::string(1000, 'a')), std::string(200, 'a') + "\xE2\x80\xA6");
  EXPECT_EQ(command_echo(std::string(200, 'a')), std::string(200, 'a'));
  // Tabs are unprintable and uncounted, so the single letter after 300 tabs is the whole echo.
  EXPECT_EQ(command_echo(std::string(300, '\t') + "x"), "x");
  // A C0 control, DEL and a two-byte C1 control all drop out, leaving nothing.
  EXPECT_EQ(command_echo("\x01\x02\x7f\xC2\x85"), "");
  // Byte 800 inside a three-byte character: the cut sequence is one U+FFFD.
  const std::string cut = std::string(798, '\t') + "\xE2\x80\xA6";
  EXPECT_EQ(command_echo(cut), "\xEF\xBF\xBD");
  // Beyond 800 bytes nothing counts: 100 letters, 700 tabs, then more letters.
  EXPECT_EQ(command_echo(std::string(100, 'a') + std::string(700, '\t') + std::string(300, 'b')),
            std::string(100, 'a'));
  // An invalid byte becomes U+FFFD, which is printable and therefore kept.
  EXPECT_EQ(command_echo("bad \xFF byte"), "bad \xEF\xBF\xBD byte");
}

TEST(Event, ClipsCountCharacters) {
  EXPECT_EQ(clip_chars("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
  // Newline and tab are skipped without counting, so the two kept characters are a and b.
  EXPECT_EQ(sanitize_printable("a\nb\tc", 2), "ab");
  const ErrorEvent e = bad_line_event(std::string(500, 'm'), std::nullopt);
  EXPECT_EQ(e.message.size(), 400u);
  EXPECT_FALSE(e.command);
  // An empty line still yields a set, empty command, unlike passing no line at all.
  EXPECT_EQ(bad_line_event("x", std::string_view("")).command, "");
}

}  // namespace
}  // namespace cardwick
