#include "follow/install_helper.h"

#include <system_error>

#include "common/fileio.h"
#include "stamp/build_stamp.h"
#include "follow/builds_folder.h"

namespace tolvey {

namespace fs = std::filesystem;

std::string build_folder_name(const BuiltinHelper& b) {
  std::string name = b.version;
  if (b.build)
    if (auto commit = commit_of(*b.build)) name += "-" + *commit;
  return name;
}

Status copy_dir(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return fail(ec.message());
  fs::directory_iterator it(from, ec), end;
  if (ec) return fail(ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(ec.message());
    fs::path dest = to / it->path().filename();
    bool folder = it->is_directory(ec) && !it->is_symlink(ec);
    if (ec) return fail(ec.message());
    if (folder) {
      if (Status s = copy_dir(it->path(), dest); !s) return s;
    } else {
      fs::copy_file(it->path(), dest, fs::copy_options::overwrite_existing, ec);
      if (ec) return fail(ec.message());
    }
  }
  if (ec) return fail(ec.message());
  return {};
}

namespace {

std::uintmax_t size_or_zero(const std::optional<fs::path>& p) {
  if (!p) return 0;
  std::error_code ec;
  auto n = fs::file_size(*p, ec);
  return ec ? 0 : n;
}

}  // namespace

Result<fs::path> install_helper(const fs::path& home, const BuiltinHelper& b) {
  const std::string name = build_folder_name(b);
  const fs::path bin = builds_folder(home);
  const fs::path final_folder = bin / name;
  const fs::path temp = bin / filling_folder_name(name);
  const std::string marker = "tolvey " + std::to_string(size_or_zero(b.program)) +
                             "\ncardwick " + std::to_string(size_or_zero(b.card_program)) + "\n";

  if (read_file(final_folder / ".whole") == marker) return final_folder;

  auto failed = [&](const std::string& why) -> Result<fs::path> {
    return fail("could not copy the helper into " + final_folder.string() + ": " + why);
  };
  std::error_code ec;
  fs::remove_all(temp, ec);
  ec.clear();
  fs::create_directories(temp, ec);
  if (ec) return failed(ec.message());
  if (fs::is_directory(b.info_folder, ec))
    if (Status s = copy_dir(b.info_folder, temp); !s) return failed(s.error());
  fs::copy_file(b.program, temp / kHelperProgramName, fs::copy_options::overwrite_existing, ec);
  if (ec) return failed(ec.message());
  if (b.card_program) {
    fs::copy_file(*b.card_program, temp / kCardProgramName,
                  fs::copy_options::overwrite_existing, ec);
    if (ec) return failed(ec.message());
  }
  if (Status s = write_file_whole(temp / ".whole", marker); !s) return failed(s.error());
  if (fs::exists(final_folder, ec)) {
    fs::remove_all(final_folder, ec);
    if (ec) return failed(ec.message());
  }
  fs::rename(temp, final_folder, ec);
  if (ec) return failed(ec.message());
  return final_folder;
}

}  // namespace tolvey
