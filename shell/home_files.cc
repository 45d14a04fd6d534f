#include "shell/home_files.h"

#include <system_error>

#include "common/fileio.h"
#include "common/json.h"
#include "server/address.h"

namespace tolvey {

namespace {

void write_identity(const std::filesystem::path& file, const AppIdentity& app, bool with_scheme) {
  // Members in alphabetical order; a path that is not valid UTF-8 is written
  // with the bad bytes replaced.
  Json j = Json::object();
  j["app"] = "Tolvey";
  j["program"] = app.program ? Json(app.program->string()) : Json(nullptr);
  if (with_scheme) j["scheme"] = "tolvey";
  j["version"] = app.version;
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  (void)write_file_whole(file, dump_json(j) + "\n");
}

std::optional<Json> read_object(const std::filesystem::path& file) {
  const auto text = read_file(file);
  if (!text) return std::nullopt;
  auto parsed = parse_json_strict(*text);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  return std::move(parsed).value();
}

}  // namespace

void write_app_installed_json(const std::filesystem::path& helper_home, const AppIdentity& app) {
  write_identity(helper_home / "app-installed.json", app, true);
}

void write_app_json(const std::filesystem::path& helper_home, const AppIdentity& app) {
  write_identity(helper_home / "app.json", app, false);
}

void remove_app_json(const std::filesystem::path& helper_home) {
  std::error_code ec;
  std::filesystem::remove(helper_home / "app.json", ec);
}

std::optional<Computer> read_machine_json(const std::filesystem::path& helper_home) {
  const auto obj = read_object(helper_home / "machine.json");
  if (!obj) return std::nullopt;
  const auto machine = obj->find("machine"), name = obj->find("name");
  if (machine == obj->end() || name == obj->end() || !machine->is_string() || !name->is_string())
    return std::nullopt;
  if (machine->get_ref<const std::string&>().empty()) return std::nullopt;
  return Computer{machine->get<std::string>(), name->get<std::string>()};
}

std::optional<std::string> read_config_json(const std::filesystem::path& helper_home) {
  const auto obj = read_object(helper_home / "config.json");
  if (!obj) return std::nullopt;
  const auto url = obj->find("webUrl");
  if (url == obj->end() || url->is_null()) return std::nullopt;
  if (!url->is_string()) return std::nullopt;
  auto address = normalise_address(url->get_ref<const std::string&>());
  if (!address.ok()) return std::nullopt;
  return std::move(address).value();
}

}  // namespace tolvey
