/*
 * Tests the command reader and the checks that turn configure and set_options records into a style
 * and options. read_ok and post_of wrap command_from_json so each test can pull out one record; on
 * failure they record a non-fatal expectation and still return a value, so the rest of the test
 * keeps running. The reader tests cover both input forms (an object tagged by "cmd", and an array
 * whose first element is the tag), refusal texts matched by substring, the nesting limit, and
 * field defaults. The remaining tests feed read records to parse_hex_colour, apply_configure and
 * parse_options, starting from default_style and default_options.
 */
#include "cards/protocol/command.h"

#include <gtest/gtest.h>

#include <cmath>

namespace cardwick {
namespace {

// On a failed read this returns a default Command, which holds a ConfigureCmd because that is the
// variant's first alternative; a later std::get for any other alternative would then throw
// std::bad_variant_access.
Command read_ok(std::string_view line) {
  auto c = command_from_json(line);
  EXPECT_TRUE(c.ok()) << line << " -> " << c.error();
  return c.ok() ? *c : Command{};
}

// When the line is not a post, this returns an empty PostCmd, so the field checks that follow fail
// one by one instead of the test throwing.
PostCmd post_of(std::string_view line) {
  Command c = read_ok(line);
  EXPECT_TRUE(std::holds_alternative<PostCmd>(c)) << line;
  return std::holds_alternative<PostCmd>(c) ? std::get<PostCmd>(c) : PostCmd{};
}

// Accepted along the way: whitespace and a trailing CR LF around the value, unknown fields even
// when repeated ("x" twice), an "id" on list, an empty close id, and a null in the positional slot
// for the optional post id.
TEST(CommandReader, AcceptsEveryTagInBothForms) {
  struct Case {
    const char* line;
    std::size_t index;  // variant index: configure, set_options, post, close, list, quit
  };
  const Case cases[] = {
      {R"({"cmd":"configure"})", 0},
      {R"(["configure"])", 0},
      {R"({"cmd":"set_options"})", 1},
      {R"({"title":"t","cmd":"post"})", 2},
      {R"(["post",null,"t"])", 2},
      {R"({"cmd":"close","id":"a"})", 3},
      {R"(["close",""])", 3},
      {R"({"cmd":"list","id":3})", 4},
      {R"(["list"])", 4},
      {" \t{\"cmd\":\"quit\"} \t\r\n", 5},
      {R"(["quit"])", 5},
      {R"({"cmd":"quit","x":[1,{"y":null}],"x":2})", 5},
  };
  // index() follows the variant's declared order, so each expected number names one record type.
  for (const Case& c : cases) EXPECT_EQ(read_ok(c.line).index(), c.index) << c.line;
}

// Every refusal, with the text it must carry. The first fault in reading
// order decides.
TEST(CommandReader, RefusesWithTheFirstFault) {
  // message_part only has to appear somewhere in the error, so one entry can check a whole message
  // or just a fragment of it.
  struct Case {
    const char* line;
    const char* message_part;
  };
  // Worked column: `{"cmd":"quit"}` is 14 characters, the space is column 15, so the second value
  // starts at column 16. Form feed is not JSON whitespace, which is why "\f" fails at column 1.
  const Case cases[] = {
      // Not one JSON value.
      {"", "EOF while parsing a value"},
      {"   ", "EOF while parsing a value"},
      {"\f{\"cmd\":\"quit\"}", "expected value at column 1"},
      {R"({"cmd":"quit"} {"cmd":"quit"})", "trailing characters at column 16"},
      {R"({"cmd":"quit",})", "trailing comma"},
      {R"({'cmd':'quit'})", "key must be a string"},
      {R"({"cmd":"quit"} // c)", "trailing characters"},
      {R"(["post",NaN])", "expected value"},
      {R"(["post",1e400])", "number out of range"},
      {R"(["post","\ud800"])", "lone leading surrogate"},
      {"[\"post\",\"\xC3\"]", "invalid unicode code point"},
      {R"(["post","a\qb"])", "invalid escape"},
      {"[\"post\",\"a\tb\"]", "control character"},
      // Not an object or array.
      {R"("quit")", "invalid type: string \"quit\", expected internally tagged enum Command"},
      {"null", "invalid type: null, expected internally tagged enum Command"},
      {"3", "invalid type: integer `3`, expected internally tagged enum Command"},
      // The tag.
      {"[]", "invalid length 0, expected internally tagged enum Command"},
      {"{}", "missing field `cmd`"},
      {R"({"CMD":"quit"})", "missing field `cmd`"},
      {R"({"cmd":"post","cmd":"post"})", "duplicate field `cmd`"},
      {R"({"cmd":"Post"})",
       "unknown variant `Post`, expected one of `configure`, `set_options`, `post`, `close`, "
       "`list`, `quit`"},
      {R"({"cmd":3})", "invalid type: integer `3`, expected variant identifier"},
      {R"([null])", "invalid type: null, expected variant identifier"},
      // A tag fault before a syntax fault wins; a syntax fault before the tag wins.
      {R"({"cmd":"nope","title":})", "unknown variant `nope`"},
      {R"({"title":,"cmd":"nope"})", "expected value"},
      // Payload faults come before text after the value.
      {R"({"cmd":"post","title":5} x)", "invalid type: integer `5`, expected a string"},
      // Fields.
      {R"({"cmd":"post","title":"a","title":"b"})", "duplicate field `title`"},
      {R"({"cmd":"post","title":null})", "invalid type: null, expected a string"},
      {R"({"cmd":"post","body":null})", "invalid type: null, expected a string"},
      {R"({"cmd":"post","sticky":null})", "invalid type: null, expected a boolean"},
      {R"({"cmd":"post","sticky":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"cmd":"post","actions":null})", "expected a sequence of struct ActionCmd"},
      {R"({"cmd":"post","actions":["ok"]})", "invalid type: string \"ok\", expected struct ActionCmd"},
      {R"({"cmd":"post","actions":[null]})", "invalid type: null, expected struct ActionCmd"},
      {R"({"cmd":"post","actions":[["a","b","c"]]})",
       "invalid length 3, expected struct ActionCmd with 2 elements"},
      {R"({"cmd":"post","actions":[{"id":null}]})", "invalid type: null, expected a string"},
      {R"({"cmd":"post","timeout_ms":1500.0})", "invalid type: floating point `1500.0`, expected u64"},
      {R"({"cmd":"post","timeout_ms":1.5e3})", "expected u64"},
      {R"({"cmd":"post","timeout_ms":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"cmd":"post","timeout_ms":-0})", "invalid value: integer `-0`, expected u64"},
      {R"({"cmd":"post","timeout_ms":18446744073709551616})", "expected u64"},
      {R"({"cmd":"post","timeout_ms":"5"})", "expected u64"},
      {R"({"cmd":"post","kind":"Info"})",
       "unknown variant `Info`, expected one of `info`, `success`, `warn`, `warning`, `error`"},
      {R"({"cmd":"post","kind":{}})", "invalid length 0"},
      {R"({"cmd":"post","kind":{"info":null,"error":null}})", "invalid length 2"},
      {R"({"cmd":"post","kind":{"error":1}})", "expected unit variant"},
      {R"({"cmd":"post","kind":3})", "expected variant identifier"},
      {R"({"cmd":"post","kind":{"bad":null}})", "unknown variant `bad`"},
      {R"(["post",null,"t","b","info",false,null,null,null,null,null,[],1])",
       "invalid length 12, expected struct PostCmd with 11 elements"},
      {R"({"cmd":"set_options","volume":"1"})", "invalid type: string \"1\", expected f64"},
      {R"({"cmd":"set_options","volume":true})", "expected f64"},
      {R"({"cmd":"configure","light":5})", "invalid type: integer `5`, expected struct PaletteCmd"},
      {R"({"cmd":"configure","light":{"accent":"x"}})", "expected struct AccentsCmd"},
      {R"({"cmd":"configure","scheme":"auto"})",
       "unknown variant `auto`, expected one of `light`, `dark`, `system`"},
      {R"({"cmd":"configure","shown":1,"shown":2})", "duplicate field `shown`"},
      // The first failing entry in line order decides.
      {R"({"cmd":"post","sticky":1,"title":2})", "expected a boolean"},
      {R"({"cmd":"post","title":2,"sticky":1})", "expected a string"},
      // Close, list and quit.
      {R"({"cmd":"close"})", "missing field `id`"},
      {R"({"cmd":"close","id":null})", "invalid type: null, expected a string"},
      {R"({"cmd":"close","id":5})", "invalid type: integer `5`, expected a string"},
      {R"({"cmd":"close","id":"a","id":"a"})", "duplicate field `id`"},
      {R"(["close"])", "invalid length 0, expected struct variant Command::Close with 1 element"},
      {R"(["close","a","b"])", "expected struct variant Command::Close with 1 element"},
      {R"(["quit",null])", "invalid length 1"},
      {R"(["list",1])", "invalid length 1"},
  };
  // ASSERT stops the test at the first line that is wrongly accepted, because calling error() on a
  // success would mean nothing; the substring check uses EXPECT so every mismatch gets reported.
  for (const Case& c : cases) {
    auto cmd = command_from_json(c.line);
    ASSERT_FALSE(cmd.ok()) << c.line;
    EXPECT_NE(cmd.error().find(c.message_part), std::string::npos)
        << c.line << "\n  got: " << cmd.error() << "\n  want: " << c.message_part;
  }
}

// The limit counts the command's own array or object as one level. The array form with 127 levels
// is still read, while 128 levels give "recursion limit".
TEST(CommandReader, NestingStopsAt127Levels) {
  const auto nested = [](int levels) {
    // ["post", [[...]]] : the command's own array is level 1.
    return "[\"post\"," + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "]";
  };
  // Depth 127 here means the outer array plus 126 nested ones. The reader then wants a string for
  // the id slot, so the error shows that depth parsing passed and field reading had begun.
  auto ok = command_from_json(nested(127));
  EXPECT_FALSE(ok.ok());  // reaches the reader, which wants a text for the id
  EXPECT_NE(ok.error().find("expected a string"), std::string::npos) << ok.error();
  auto deep = command_from_json(nested(128));
  ASSERT_FALSE(deep.ok());
  EXPECT_NE(deep.error().find("recursion limit"), std::string::npos) << deep.error();
  // The object counts as level 1, so 127 arrays inside it reach depth 128 and are refused. With
  // 126 arrays (depth 127) the line passes, because quit ignores the unknown "x".
  auto deep_obj = command_from_json(R"({"cmd":"quit","x":)" + std::string(127, '[') +
                                    std::string(127, ']') + "}");
  EXPECT_FALSE(deep_obj.ok());
  auto ok_obj = command_from_json(R"({"cmd":"quit","x":)" + std::string(126, '[') +
                                  std::string(126, ']') + "}");
  EXPECT_TRUE(ok_obj.ok()) << ok_obj.error();
}

// A bare post equals PostCmd{}: empty title and body, sticky false, no actions. The full line
// shows that "warning" is read as Kind::warn, that "Title" and "extra" are ignored because key
// matching is case-sensitive, and that an action may be an object or an array; a one-element array
// leaves the label empty.
TEST(CommandReader, PostFieldsDefaultsAndForms) {
  const PostCmd empty = post_of(R"({"cmd":"post"})");
  EXPECT_EQ(empty, PostCmd{});

  const PostCmd full = post_of(
      R"({"cmd":"post","id":"a","title":"T","body":"B","kind":"warning","sticky":true,)"
      R"("timeout_ms":1500,"thumbnail":"/x.png","sound":false,"confetti":true,"clickable":false,)"
      R"("actions":[{"id":"ok","label":"OK"},["no","No"],["solo"]],"Title":"ignored","extra":{"a":[1]}})");
  EXPECT_EQ(full.id, "a");
  EXPECT_EQ(full.title, "T");
  EXPECT_EQ(full.body, "B");
  EXPECT_EQ(full.kind, Kind::warn);
  EXPECT_TRUE(full.sticky);
  EXPECT_EQ(full.timeout_ms, 1500u);
  EXPECT_EQ(full.thumbnail, "/x.png");
  EXPECT_EQ(full.sound, false);
  EXPECT_EQ(full.confetti, true);
  EXPECT_EQ(full.clickable, false);
  ASSERT_EQ(full.actions.size(), 3u);
  EXPECT_EQ(full.actions[0], (ActionCmd{"ok", "OK"}));
  EXPECT_EQ(full.actions[1], (ActionCmd{"no", "No"}));
  EXPECT_EQ(full.actions[2], (ActionCmd{"solo", ""}));

  // An explicit null on an optional field reads the same as leaving the field out.
  const PostCmd nulls =
      post_of(R"({"cmd":"post","sound":null,"id":null,"kind":null,"thumbnail":null,"timeout_ms":null})");
  EXPECT_EQ(nulls, PostCmd{});

  EXPECT_EQ(post_of(R"({"cmd":"post","kind":"warn"})").kind, Kind::warn);
  // Kind also comes in object form: a single key naming the variant, with null or an empty object
  // as its value.
  EXPECT_EQ(post_of(R"({"cmd":"post","kind":{"error":null}})").kind, Kind::error);
  EXPECT_EQ(post_of(R"({"cmd":"post","kind":{"error":{}}})").kind, Kind::error);
  // The largest u64 is accepted; one more (2^64) is refused in the refusal table above.
  EXPECT_EQ(post_of(R"({"cmd":"post","timeout_ms":18446744073709551615})").timeout_ms,
            18446744073709551615u);

  // Positional post order is id, title, body, kind, sticky, timeout_ms; trailing slots may be left
  // off, while a twelfth element is refused.
  const PostCmd positional = post_of(R"(["post","id","title","body",{"success":null},true,0])");
  EXPECT_EQ(positional.id, "id");
  EXPECT_EQ(positional.kind, Kind::success);
  EXPECT_TRUE(positional.sticky);
  EXPECT_EQ(positional.timeout_ms, 0u);

  // Escapes are decoded; "cmd" is compared after decoding.
  const PostCmd escaped = post_of(R"({"\u0063md":"post","title":"a\"\\\/\n\u00e9\ud83d\ude00"})");
  EXPECT_EQ(escaped.title, "a\"\\/\n\xC3\xA9\xF0\x9F\x98\x80");
}

// The integer 8 is accepted for the double corner_radius. "dark":null leaves dark unset. The
// accent key "warning" is skipped even though its value 5 is not a string, so unknown keys are not
// type-checked.
TEST(CommandReader, ConfigureAndOptionsRecords) {
  const Command c = read_ok(
      R"({"cmd":"configure","app_name":"Mail","scheme":"system","corner_radius":8,"glass":0.5,)"
      R"("stripe":false,"capture_exclude":false,"shown":1000,"max_cards":2,)"
      R"("light":{"background":"#ffffff","accent":{"warn":"#000000","warning":5}},"dark":null})");
  const auto& cfg = std::get<ConfigureCmd>(c);
  EXPECT_EQ(cfg.app_name, "Mail");
  EXPECT_EQ(cfg.scheme, Scheme::system);
  EXPECT_EQ(cfg.corner_radius, 8.0);
  EXPECT_EQ(cfg.glass, 0.5);
  EXPECT_EQ(cfg.stripe, false);
  EXPECT_EQ(cfg.shown, 1000u);
  ASSERT_TRUE(cfg.light && cfg.light->accent);
  EXPECT_EQ(cfg.light->accent->warn, "#000000");
  EXPECT_FALSE(cfg.dark);

  // Positional set_options order is enabled, corner, sound, volume. A null sound stays unset, and
  // the integer 1 is read as a double.
  const OptionsCmd opt = std::get<OptionsCmd>(read_ok(R"(["set_options",true,"top-left",null,1])"));
  EXPECT_EQ(opt.enabled, true);
  EXPECT_EQ(opt.corner, "top-left");
  EXPECT_FALSE(opt.sound);
  EXPECT_EQ(opt.volume, 1.0);
}

// Hex digits may be upper or lower case; the result carries 0xFF in the top byte as opaque alpha.
// Five or seven digits, a doubled hash, a leading space or any non-hex digit are refused.
TEST(HexColour, ReadsSixDigitsWithOptionalHash) {
  EXPECT_EQ(parse_hex_colour("#1A2b3C"), 0xFF1A2B3Cu);
  EXPECT_EQ(parse_hex_colour("1a2b3c"), 0xFF1A2B3Cu);
  for (const char* bad : {"#1a2b3", "#1a2b3c4", "##1a2b3c", "#", "", "1a2b3g", " 1a2b3c"})
    EXPECT_FALSE(parse_hex_colour(bad)) << bad;
}

// Errors take the form palette.field or palette.accent.field. The whole call fails, so app_name
// "X" never reaches a returned style.
TEST(ApplyConfigure, PaletteErrorsNameTheFirstBadFieldAndChangeNothing) {
  const Style base = default_style();
  auto read_cfg = [](std::string_view line) { return std::get<ConfigureCmd>(read_ok(line)); };

  auto r = apply_configure(
      read_cfg(R"({"cmd":"configure","app_name":"X","dark":{"accent":{"warn":"nope"}}})"), base);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "dark.accent.warn: not a #rrggbb colour");

  // The light palette is checked before dark. Inside a palette, background is checked before
  // border whatever their order in the JSON, so a fixed field order decides which error is
  // reported.
  r = apply_configure(read_cfg(R"({"cmd":"configure","light":{"border":"x","background":"y"},)"
                               R"("dark":{"background":"z"}})"),
                      base);
  EXPECT_EQ(r.error(), "light.background: not a #rrggbb colour");
  r = apply_configure(read_cfg(R"({"cmd":"configure","light":{"border":"x"},"dark":{"background":"z"}})"),
                      base);
  EXPECT_EQ(r.error(), "light.border: not a #rrggbb colour");
}

// apply_configure cuts a 70-character app_name to 64 and caps shown at 50. It keeps max_cards 0,
// and only apply_style later raises that to 1.
TEST(ApplyConfigure, FieldsCapsAndRecomputedPalettes) {
  auto cfg = std::get<ConfigureCmd>(read_ok(
      R"({"cmd":"configure","app_name":")" + std::string(70, 'a') + R"(","shown":1000,"max_cards":0})"));
  auto s = apply_configure(cfg, default_style());
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->app_name, std::string(64, 'a'));
  EXPECT_EQ(s->motion.shown, 50u);
  EXPECT_EQ(s->motion.max_cards, 0u);
  EXPECT_EQ(apply_style(*s).motion.max_cards, 1u);

  // Only the light background: other base colours stay, derived ones follow it.
  cfg = std::get<ConfigureCmd>(read_ok(R"({"cmd":"configure","light":{"background":"#000000"}})"));
  s = apply_configure(cfg, default_style());
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->light.background, 0xFF000000u);
  EXPECT_EQ(s->light.foreground, 0xFF0F172Au);
  EXPECT_EQ(s->light.glass_tint, 0xFF000000u);
  EXPECT_EQ(s->light.hover, 0xFF010203u);  // mix(#000000, #0f172a, 0.08)

  // Any dark colour replaces the hand-picked derived colours by computed ones.
  cfg = std::get<ConfigureCmd>(read_ok(R"({"cmd":"configure","dark":{"muted":"#9ea1a7"}})"));
  s = apply_configure(cfg, default_style());
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->dark.faint, 0xFF66686Cu);
  EXPECT_EQ(s->dark.hover, 0xFF242525u);
  EXPECT_EQ(s->dark.button, 0xFF1D1E1Fu);
  EXPECT_EQ(s->dark.primary_hover, 0xFF66B7FDu);
  EXPECT_EQ(s->dark.on_primary, 0xFF111213u);

  // An accent "warning" key is ignored.
  cfg = std::get<ConfigureCmd>(read_ok(R"({"cmd":"configure","light":{"accent":{"warning":"#000000"}}})"));
  s = apply_configure(cfg, default_style());
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->light.warn, 0xFFC2620Au);
}

// Corner names are case-sensitive and the empty text is refused. Corner is checked first, so a
// line with both a bad corner and a valid volume reports the corner.
TEST(ParseOptions, ChecksCornerThenVolumeAndNormalises) {
  const Options base = default_options();
  auto opts = [](std::string_view line) { return std::get<OptionsCmd>(read_ok(line)); };
  EXPECT_EQ(parse_options(opts(R"({"cmd":"set_options","corner":"Top-Right","volume":0.5})"), base).error(),
            "corner: one of top-right, bottom-right, top-left, bottom-left");
  EXPECT_EQ(parse_options(opts(R"({"cmd":"set_options","corner":""})"), base).error(),
            "corner: one of top-right, bottom-right, top-left, bottom-left");
  // The record is built directly because the reader refuses NaN. NaN is an error, while finite
  // out-of-range volumes are clamped: 5 becomes 1.0 and -0.1 becomes 0.0.
  OptionsCmd nan;
  nan.volume = std::nan("");
  EXPECT_EQ(parse_options(nan, base).error(), "volume: a number from 0 to 1");
  auto five = parse_options(opts(R"({"cmd":"set_options","volume":5,"confetti":true,"corner":"bottom-left"})"), base);
  ASSERT_TRUE(five.ok());
  EXPECT_EQ(five->volume, 1.0);
  EXPECT_TRUE(five->confetti);
  EXPECT_EQ(five->corner, "bottom-left");
  EXPECT_EQ(parse_options(opts(R"({"cmd":"set_options","volume":-0.1})"), base)->volume, 0.0);
}

}  // namespace
}  // namespace cardwick
