#include "shell/prefs.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <mutex>

#include "common/fileio.h"
#include "common/json.h"
#include "server/address.h"

namespace tolvey {

namespace {

std::mutex& prefs_mutex() {
  static std::mutex mu;
  return mu;
}

// Reading: a type error anywhere makes the whole file count as bad. Unknown
// keys are skipped; missing keys keep their defaults.
struct BadFile {};

const Json* member(const Json& obj, const char* key) {
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

void read_bool(const Json& obj, const char* key, bool& out) {
  if (const Json* v = member(obj, key)) {
    if (!v->is_boolean()) throw BadFile{};
    out = v->get<bool>();
  }
}

void read_text(const Json& obj, const char* key, std::string& out) {
  if (const Json* v = member(obj, key)) {
    if (!v->is_string()) throw BadFile{};
    out = v->get<std::string>();
  }
}

void read_opt_text(const Json& obj, const char* key, std::optional<std::string>& out) {
  if (const Json* v = member(obj, key)) {
    if (v->is_null()) return out.reset();
    if (!v->is_string()) throw BadFile{};
    out = v->get<std::string>();
  }
}

const Json* object_member(const Json& obj, const char* key, bool nullable) {
  const Json* v = member(obj, key);
  if (!v || (nullable && v->is_null())) return nullptr;
  if (!v->is_object()) throw BadFile{};
  return v;
}

void read_opt_frame(const Json& obj, const char* key, std::optional<Frame>& out) {
  const Json* v = object_member(obj, key, true);
  if (!v) return;
  Frame f;
  for (auto [name, field] : {std::pair{"x", &f.x}, {"y", &f.y}, {"width", &f.width}, {"height", &f.height}}) {
    if (const Json* n = member(*v, name)) {
      if (!n->is_number()) throw BadFile{};
      *field = n->get<double>();
    }
  }
  out = f;
}

// Shortest text that reads back as the same number, whole numbers with ".0".
std::string number_text(double d) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, res.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string quoted(const std::string& s) { return dump_json(Json(s)); }
std::string opt_quoted(const std::optional<std::string>& s) { return s ? quoted(*s) : "null"; }
const char* flag(bool b) { return b ? "true" : "false"; }

// A frame with a number that is not finite is written as no frame: written as
// null inside the frame it would make the next read reset every setting.
std::string frame_text(const std::optional<Frame>& f, const std::string& indent) {
  if (!f || !std::isfinite(f->x) || !std::isfinite(f->y) || !std::isfinite(f->width) || !std::isfinite(f->height))
    return "null";
  const std::string in = indent + "  ";
  return "{\n" + in + "\"x\": " + number_text(f->x) + ",\n" + in + "\"y\": " + number_text(f->y) + ",\n" + in +
         "\"width\": " + number_text(f->width) + ",\n" + in + "\"height\": " + number_text(f->height) + "\n" +
         indent + "}";
}

}  // namespace

VoicePrefs default_voice_prefs() { return VoicePrefs{}; }

std::optional<Prefs> parse_prefs(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  const Json& root = *parsed;
  Prefs p;
  try {
    read_opt_text(root, "server", p.server);
    read_bool(root, "keepService", p.keep_service);
    read_bool(root, "autostartSet", p.autostart_set);
    read_opt_frame(root, "mainFrame", p.main_frame);
    if (const Json* m = object_member(root, "meters", false)) {
      read_opt_frame(*m, "frame", p.meters.frame);
      read_bool(*m, "pinned", p.meters.pinned);
      read_bool(*m, "open", p.meters.open);
    }
    read_opt_text(root, "laterVersion", p.later_version);
    if (const Json* v = object_member(root, "voice", false)) {
      read_bool(*v, "on", p.voice.on);
      read_text(*v, "key", p.voice.key);
      read_text(*v, "mode", p.voice.mode);
      read_text(*v, "model", p.voice.model);
      read_opt_text(*v, "mic", p.voice.mic);
    }
  } catch (const BadFile&) {
    return std::nullopt;
  }
  // Every user compares the server with origins byte for byte, so a stored
  // address that is not in origin form (edited by hand, or by an older
  // version) is brought to it, and one that names no web server is dropped.
  if (p.server) {
    auto normal = normalise_address(*p.server);
    p.server = normal.ok() ? std::optional<std::string>(std::move(normal).value()) : std::nullopt;
  }
  return p;
}

Prefs load_prefs(const std::filesystem::path& path) {
  const auto text = read_file(path);
  if (!text) return Prefs{};
  return parse_prefs(*text).value_or(Prefs{});
}

std::string prefs_text(const Prefs& p) {
  std::string s = "{\n";
  s += "  \"server\": " + opt_quoted(p.server) + ",\n";
  s += std::string("  \"keepService\": ") + flag(p.keep_service) + ",\n";
  s += std::string("  \"autostartSet\": ") + flag(p.autostart_set) + ",\n";
  s += "  \"mainFrame\": " + frame_text(p.main_frame, "  ") + ",\n";
  s += "  \"meters\": {\n";
  s += "    \"frame\": " + frame_text(p.meters.frame, "    ") + ",\n";
  s += std::string("    \"pinned\": ") + flag(p.meters.pinned) + ",\n";
  s += std::string("    \"open\": ") + flag(p.meters.open) + "\n";
  s += "  },\n";
  s += "  \"laterVersion\": " + opt_quoted(p.later_version) + ",\n";
  s += "  \"voice\": {\n";
  s += std::string("    \"on\": ") + flag(p.voice.on) + ",\n";
  s += "    \"key\": " + quoted(p.voice.key) + ",\n";
  s += "    \"mode\": " + quoted(p.voice.mode) + ",\n";
  s += "    \"model\": " + quoted(p.voice.model) + ",\n";
  s += "    \"mic\": " + opt_quoted(p.voice.mic) + "\n";
  s += "  }\n}";
  return s;
}

namespace {

void save_locked(const std::filesystem::path& path, const Prefs& prefs) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  const std::string temp = path.filename().string() + "." + std::to_string(::getpid()) + ".tmp";
  (void)write_file_whole(path, prefs_text(prefs), temp);
}

}  // namespace

void save_prefs(const std::filesystem::path& path, const Prefs& prefs) {
  std::lock_guard lock(prefs_mutex());
  save_locked(path, prefs);
}

void update_prefs(const std::filesystem::path& path, const std::function<void(Prefs&)>& change) {
  std::lock_guard lock(prefs_mutex());
  Prefs p = load_prefs(path);
  change(p);
  save_locked(path, p);
}

}  // namespace tolvey
