#include "cards/protocol/command.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <functional>
#include <span>

#include "cards/protocol/json.h"
#include "common/utf8.h"

namespace cardwick {
namespace {

using tolvey::fail;
using Type = JsonValue::Type;

constexpr std::array<std::string_view, 6> kTags = {"configure", "set_options", "post",
                                                   "close",     "list",        "quit"};

std::string names_list(std::span<const std::string_view> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += "`" + std::string(names[i]) + "`";
  }
  return out;
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  return "unknown variant `" + std::string(tolvey::cut_chars(name, 40)) + "`, expected one of " +
         names_list(names);
}

std::string expected(const JsonValue& v, std::string_view what) {
  return "invalid type: " + json_describe(v) + ", expected " + std::string(what);
}

std::string check_tag(const JsonValue& v) {
  if (v.type != Type::string) return expected(v, "variant identifier");
  for (auto t : kTags)
    if (v.text == t) return {};
  return unknown_variant(v.text, kTags);
}

// The entries of a record: the pairs of its object form, or the elements of
// its positional form.
struct Payload {
  bool positional = false;
  std::vector<std::pair<std::string_view, const JsonValue*>> entries;
  std::vector<const JsonValue*> items;

  static Payload of(const JsonValue& v) {
    Payload p;
    p.positional = v.type == Type::array;
    for (const auto& [k, m] : v.members) p.entries.emplace_back(k, &m);
    for (const auto& i : v.items) p.items.push_back(&i);
    return p;
  }
};

using Reader = std::function<std::string(const JsonValue&)>;
struct Field {
  std::string_view name;
  Reader read;
};

std::string read_fields(const Payload& p, std::string_view desc, std::span<const Field> fields) {
  if (p.positional) {
    if (p.items.size() > fields.size()) {
      return "invalid length " + std::to_string(p.items.size()) + ", expected " +
             std::string(desc) + " with " + std::to_string(fields.size()) + " elements";
    }
    for (std::size_t i = 0; i < p.items.size(); ++i)
      if (auto e = fields[i].read(*p.items[i]); !e.empty()) return e;
    return {};
  }
  std::vector<bool> seen(fields.size());
  for (const auto& [key, value] : p.entries) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name != key) continue;
      if (seen[i]) return "duplicate field `" + std::string(key) + "`";
      seen[i] = true;
      if (auto e = fields[i].read(*value); !e.empty()) return e;
      break;
    }
  }
  return {};
}

// Value readers. An optional target takes null as "not given"; a required one
// refuses null.
Reader text(std::optional<std::string>& out) {
  return [&out](const JsonValue& v) -> std::string {
    if (v.type == Type::null) return out.reset(), std::string();
    if (v.type != Type::string) return expected(v, "a string");
    out = v.text;
    return {};
  };
}
Reader text(std::string& out) {
  return [&out](const JsonValue& v) -> std::string {
    if (v.type != Type::string) return expected(v, "a string");
    out = v.text;
    return {};
  };
}
Reader boolean(std::optional<bool>& out) {
  return [&out](const JsonValue& v) -> std::string {
    if (v.type == Type::null) return out.reset(), std::string();
    if (v.type != Type::boolean) return expected(v, "a boolean");
    out = v.boolean;
    return {};
  };
}
Reader boolean(bool& out) {
  return [&out](const JsonValue& v) -> std::string {
    if (v.type != Type::boolean) return expected(v, "a boolean");
    out = v.boolean;
    return {};
  };
}
Reader real(std::optional<double>& out) {
  return [&out](const JsonValue& v) -> std::string {
    if (v.type == Type::null) return out.reset(), std::string();
    if (v.type != Type::number) return expected(v, "f64");
    out = v.number;
    return {};
  };
}
Reader whole(std::optional<std::uint64_t>& out) {
  return [&out](const JsonValue& v) -> std::string {
    if (v.type == Type::null) return out.reset(), std::string();
    if (v.type != Type::number) return expected(v, "u64");
    if (v.text.find_first_of(".eE") != std::string::npos) return expected(v, "u64");
    const std::string shown = v.text.substr(0, 40);
    if (v.text[0] == '-') return "invalid value: integer `" + shown + "`, expected u64";
    std::uint64_t n = 0;
    const char* end = v.text.data() + v.text.size();
    auto [ptr, ec] = std::from_chars(v.text.data(), end, n);
    if (ec != std::errc() || ptr != end) return "invalid value: integer `" + shown + "`, expected u64";
    out = n;
    return {};
  };
}

template <class E>
Reader enumeration(std::optional<E>& out, std::span<const std::string_view> names,
                   std::span<const E> values) {
  return [&out, names, values](const JsonValue& v) -> std::string {
    const std::string* name = nullptr;
    if (v.type == Type::null) return out.reset(), std::string();
    if (v.type == Type::string) {
      name = &v.text;
    } else if (v.type == Type::object) {
      if (v.members.size() != 1) {
        return "invalid length " + std::to_string(v.members.size()) +
               ", expected a map with one variant identifier";
      }
      name = &v.members[0].first;
    } else {
      return expected(v, "variant identifier");
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (*name != names[i]) continue;
      if (v.type == Type::object) {
        const JsonValue& unit = v.members[0].second;
        const bool empty_map = unit.type == Type::object && unit.members.empty();
        if (unit.type != Type::null && !empty_map) return expected(unit, "unit variant");
      }
      out = values[i];
      return {};
    }
    return unknown_variant(*name, names);
  };
}

constexpr std::array<std::string_view, 5> kKindNames = {"info", "success", "warn", "warning",
                                                        "error"};
constexpr std::array<Kind, 5> kKindValues = {Kind::info, Kind::success, Kind::warn, Kind::warn,
                                             Kind::error};
constexpr std::array<std::string_view, 3> kSchemeNames = {"light", "dark", "system"};
constexpr std::array<Scheme, 3> kSchemeValues = {Scheme::light, Scheme::dark, Scheme::system};

std::string read_accents(const Payload& p, AccentsCmd& a) {
  const Field fields[] = {{"info", text(a.info)},
                          {"success", text(a.success)},
                          {"warn", text(a.warn)},
                          {"error", text(a.error)}};
  return read_fields(p, "struct AccentsCmd", fields);
}

// A record field: object or array form; null is "not given" when optional.
template <class T>
Reader record(std::optional<T>& out, std::string_view desc,
              std::string (*fill)(const Payload&, T&)) {
  return [&out, desc, fill](const JsonValue& v) -> std::string {
    if (v.type == Type::null) return out.reset(), std::string();
    if (v.type != Type::object && v.type != Type::array) return expected(v, desc);
    T value{};
    if (auto e = fill(Payload::of(v), value); !e.empty()) return e;
    out = std::move(value);
    return {};
  };
}

std::string read_palette(const Payload& p, PaletteCmd& c) {
  const Field fields[] = {{"background", text(c.background)},
                          {"foreground", text(c.foreground)},
                          {"muted", text(c.muted)},
                          {"border", text(c.border)},
                          {"accent", record<AccentsCmd>(c.accent, "struct AccentsCmd", read_accents)}};
  return read_fields(p, "struct PaletteCmd", fields);
}

std::string read_configure(const Payload& p, ConfigureCmd& c) {
  const Field fields[] = {
      {"app_name", text(c.app_name)},
      {"scheme", enumeration<Scheme>(c.scheme, kSchemeNames, kSchemeValues)},
      {"corner_radius", real(c.corner_radius)},
      {"glass", real(c.glass)},
      {"stripe", boolean(c.stripe)},
      {"capture_exclude", boolean(c.capture_exclude)},
      {"shown", whole(c.shown)},
      {"max_cards", whole(c.max_cards)},
      {"light", record<PaletteCmd>(c.light, "struct PaletteCmd", read_palette)},
      {"dark", record<PaletteCmd>(c.dark, "struct PaletteCmd", read_palette)}};
  return read_fields(p, "struct ConfigureCmd", fields);
}

std::string read_options(const Payload& p, OptionsCmd& c) {
  const Field fields[] = {{"enabled", boolean(c.enabled)},
                          {"corner", text(c.corner)},
                          {"sound", boolean(c.sound)},
                          {"volume", real(c.volume)},
                          {"confetti", boolean(c.confetti)}};
  return read_fields(p, "struct OptionsCmd", fields);
}

std::string read_action(const Payload& p, ActionCmd& a) {
  const Field fields[] = {{"id", text(a.id)}, {"label", text(a.label)}};
  return read_fields(p, "struct ActionCmd", fields);
}

Reader actions(std::vector<ActionCmd>& out) {
  return [&out](const JsonValue& v) -> std::string {
    if (v.type != Type::array) return expected(v, "a sequence of struct ActionCmd");
    out.clear();
    for (const JsonValue& item : v.items) {
      if (item.type != Type::object && item.type != Type::array)
        return expected(item, "struct ActionCmd");
      ActionCmd a;
      if (auto e = read_action(Payload::of(item), a); !e.empty()) return e;
      out.push_back(std::move(a));
    }
    return {};
  };
}

std::string read_post(const Payload& p, PostCmd& c) {
  const Field fields[] = {{"id", text(c.id)},
                          {"title", text(c.title)},
                          {"body", text(c.body)},
                          {"kind", enumeration<Kind>(c.kind, kKindNames, kKindValues)},
                          {"sticky", boolean(c.sticky)},
                          {"timeout_ms", whole(c.timeout_ms)},
                          {"thumbnail", text(c.thumbnail)},
                          {"sound", boolean(c.sound)},
                          {"confetti", boolean(c.confetti)},
                          {"clickable", boolean(c.clickable)},
                          {"actions", actions(c.actions)}};
  return read_fields(p, "struct PostCmd", fields);
}

std::string read_close(const Payload& p, CloseCmd& c) {
  if (p.positional) {
    if (p.items.size() != 1) {
      return "invalid length " + std::to_string(p.items.size()) +
             ", expected struct variant Command::Close with 1 element";
    }
    return text(c.id)(*p.items[0]);
  }
  bool seen = false;
  for (const auto& [key, value] : p.entries) {
    if (key != "id") continue;
    if (seen) return "duplicate field `id`";
    seen = true;
    if (auto e = text(c.id)(*value); !e.empty()) return e;
  }
  return seen ? std::string() : std::string("missing field `id`");
}

std::string read_unit(const Payload& p, std::string_view tag) {
  if (p.positional && !p.items.empty()) {
    return "invalid length " + std::to_string(p.items.size()) + ", expected unit variant Command::" +
           std::string(tag) + " with no elements";
  }
  return {};
}

}  // namespace

tolvey::Result<Command> command_from_json(std::string_view line) {
  const JsonTagRule rule{"cmd", check_tag, "missing field `cmd`",
                         "invalid length 0, expected internally tagged enum Command",
                         "duplicate field `cmd`"};
  auto parsed = json_parse_prefix(line, &rule);
  if (!parsed) return std::move(parsed).take_error();
  const JsonValue& root = parsed->value;
  if (root.type != Type::object && root.type != Type::array)
    return fail(expected(root, "internally tagged enum Command"));

  Payload payload;
  std::string tag;
  if (root.type == Type::array) {
    payload.positional = true;
    tag = root.items[0].text;
    for (std::size_t i = 1; i < root.items.size(); ++i) payload.items.push_back(&root.items[i]);
  } else {
    for (const auto& [key, value] : root.members) {
      if (key == "cmd") tag = value.text;
      else payload.entries.emplace_back(key, &value);
    }
  }

  Command cmd;
  std::string err;
  if (tag == "configure") {
    ConfigureCmd c;
    err = read_configure(payload, c);
    cmd = std::move(c);
  } else if (tag == "set_options") {
    OptionsCmd c;
    err = read_options(payload, c);
    cmd = std::move(c);
  } else if (tag == "post") {
    PostCmd c;
    err = read_post(payload, c);
    cmd = std::move(c);
  } else if (tag == "close") {
    CloseCmd c;
    err = read_close(payload, c);
    cmd = std::move(c);
  } else if (tag == "list") {
    err = read_unit(payload, "List");
    cmd = ListCmd{};
  } else {
    err = read_unit(payload, "Quit");
    cmd = QuitCmd{};
  }
  if (!err.empty()) return fail(err);

  std::size_t pos = parsed->end;
  if (!json_rest_is_blank(line, pos)) return fail("trailing characters at column " + std::to_string(pos + 1));
  return cmd;
}

std::optional<Colour> parse_hex_colour(std::string_view text) {
  if (text.starts_with('#')) text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  Colour v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = v * 16 + static_cast<Colour>(d);
  }
  return 0xFF000000u | v;
}

tolvey::Result<Palette> parse_palette(std::string_view name, const PaletteCmd& cmd, Palette p) {
  struct Slot {
    const std::optional<std::string>* given;
    Colour* slot;
    std::string_view field;
  };
  std::vector<Slot> slots = {{&cmd.background, &p.background, "background"},
                             {&cmd.foreground, &p.foreground, "foreground"},
                             {&cmd.muted, &p.muted, "muted"},
                             {&cmd.border, &p.border, "border"}};
  if (cmd.accent) {
    slots.push_back({&cmd.accent->info, &p.info, "accent.info"});
    slots.push_back({&cmd.accent->success, &p.success, "accent.success"});
    slots.push_back({&cmd.accent->warn, &p.warn, "accent.warn"});
    slots.push_back({&cmd.accent->error, &p.error, "accent.error"});
  }
  for (const Slot& s : slots) {
    if (!*s.given) continue;
    const auto colour = parse_hex_colour(**s.given);
    if (!colour) return fail(std::string(name) + "." + std::string(s.field) + ": not a #rrggbb colour");
    *s.slot = *colour;
  }
  p.faint = p.hover = p.button = p.primary = p.primary_hover = p.on_primary = p.glass_tint = 0;
  return resolve_palette(p);
}

tolvey::Result<Options> parse_options(const OptionsCmd& cmd, Options o) {
  if (cmd.corner) {
    if (!is_corner_name(*cmd.corner))
      return fail("corner: one of top-right, bottom-right, top-left, bottom-left");
    o.corner = *cmd.corner;
  }
  if (cmd.volume) {
    if (!std::isfinite(*cmd.volume)) return fail("volume: a number from 0 to 1");
    o.volume = *cmd.volume;
  }
  if (cmd.enabled) o.enabled = *cmd.enabled;
  if (cmd.sound) o.sound = *cmd.sound;
  if (cmd.confetti) o.confetti = *cmd.confetti;
  return normalize_options(std::move(o));
}

tolvey::Result<Style> apply_configure(const ConfigureCmd& cmd, Style s) {
  if (cmd.app_name) s.app_name = std::string(tolvey::cut_chars(*cmd.app_name, 64));
  if (cmd.scheme) s.scheme = *cmd.scheme;
  if (cmd.corner_radius) s.corner_radius = *cmd.corner_radius;
  if (cmd.glass) s.glass = *cmd.glass;
  if (cmd.stripe) s.stripe = *cmd.stripe;
  if (cmd.capture_exclude) s.capture_exclude = *cmd.capture_exclude;
  if (cmd.shown) s.motion.shown = std::min<std::uint64_t>(*cmd.shown, 50);
  if (cmd.max_cards) s.motion.max_cards = std::min<std::uint64_t>(*cmd.max_cards, 50);
  if (cmd.light) {
    auto p = parse_palette("light", *cmd.light, s.light);
    if (!p) return std::move(p).take_error();
    s.light = *p;
  }
  if (cmd.dark) {
    auto p = parse_palette("dark", *cmd.dark, s.dark);
    if (!p) return std::move(p).take_error();
    s.dark = *p;
  }
  return s;
}

}  // namespace cardwick
