#include "server/helper_home.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "common/fileio.h"
#include "common/json.h"
#include "common/utf8.h"
#include "platform/process/process.h"

namespace tolvey {

namespace fs = std::filesystem;

fs::path builds_folder(const fs::path& home) { return home / "bin"; }

std::string filling_folder_name(const std::string& name) {
  return "." + name + "." + std::to_string(::getpid());
}

std::optional<std::int64_t> filler_of(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (name.size() < 3 || name[0] != '.' || dot == 0 || dot + 1 == name.size() || name.size() - dot > 11)
    return std::nullopt;
  std::int64_t pid = 0;
  for (std::size_t i = dot + 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    pid = pid * 10 + (name[i] - '0');
  }
  return pid > 0 ? std::optional(pid) : std::nullopt;
}

Result<fs::path> helper_home_dir() {
  std::optional<std::string> value;
  if (const char* v = std::getenv("TOLVEY_HOME"); v && is_valid_utf8(v)) value = v;
  return helper_home_dir_from(value, platform::user_profile_folder());
}

Result<fs::path> helper_home_dir_from(const std::optional<std::string>& tolvey_home,
                                      const std::optional<fs::path>& profile) {
  std::optional<fs::path> fallback;
  if (profile) fallback = canonicalize_missing_ok(*profile) / ".tolvey";
  if (tolvey_home && !tolvey_home->empty()) return canonicalize_missing_ok(*tolvey_home);
  if (fallback) return *fallback;
  return fail("No home folder for ~/.tolvey.");
}

fs::path canonicalize_missing_ok(const fs::path& path) {
  fs::path current = path;
  // "a/b/" names the folder b, as "a/b" does.
  while (!current.has_filename() && current.has_relative_path()) current = current.parent_path();
  std::vector<fs::path> missing;
  auto metadata_fails = [](const fs::path& p) {
    std::error_code ec;
    (void)fs::status(p, ec);
    return static_cast<bool>(ec);
  };
  while (metadata_fails(current)) {
    fs::path name = current.filename();
    fs::path parent = current.parent_path();
    if (name.empty() || name == ".." || parent.empty() || parent == current) return path;
    missing.insert(missing.begin(), name);
    current = parent;
  }
  std::error_code ec;
  fs::path out = fs::canonical(current, ec);
  if (ec) out = current;
  for (const auto& m : missing) out /= m;
  return out;
}

namespace {

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::optional<std::string> read_build(const fs::path& info_folder) {
  auto text = read_file(info_folder / "helper.json");
  if (!text) return std::nullopt;
  Json v = Json::parse(*text, nullptr, false);
  if (!v.is_object()) return std::nullopt;
  auto it = v.find("build");
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

Result<BuiltinHelper> find_helper_program(const std::optional<fs::path>& resource_folder,
                                          const std::string& app_version,
                                          const std::string& app_label,
                                          const Result<fs::path>& own_program) {
  if (!own_program.ok()) return fail(own_program.error());
  fs::path folder = own_program->parent_path();
  if (folder.empty()) return fail("no folder for the app's program");
  BuiltinHelper b;
  b.program = folder / kHelperProgramName;
  if (!is_regular(b.program))
    return fail("the helper is missing from the app (" + b.program.string() + ")");
  if (fs::path card = folder / kCardProgramName; is_regular(card)) b.card_program = card;
  std::error_code ec;
  if (resource_folder && fs::is_directory(*resource_folder / "helper", ec))
    b.info_folder = *resource_folder / "helper";
  else
    b.info_folder = folder / "helper";
  b.build = read_build(b.info_folder);
  b.version = app_version;
  b.label = app_label;
  return b;
}

}  // namespace tolvey
