#include "follow/unpack_helper.h"

#include <sodium.h>

#include <memory>
#include <system_error>
#include <vector>

#include "common/fileio.h"
#include "common/system.h"
#include "follow/gzip_tar.h"
#include "platform/safe_tree.h"
#include "server/helper_home.h"

namespace tolvey {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSpecialEntry =
    "the archive holds a link or a special file, which a helper never has.";
constexpr const char* kOutside = "the archive reaches outside its own folder.";
constexpr const char* kTooLarge = "the archive unpacks to more than any helper should be.";

// The path's components under the folder. Both "/" and "\" separate (the
// archives are made for several systems); empty and "." components, leading
// separators and a drive prefix are dropped. None when a component is "..".
std::optional<std::vector<std::string>> entry_parts(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "..") return std::nullopt;
    bool drive = parts.empty() && start == 0 && part.size() == 2 && part[1] == ':' &&
                 ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
    if (!part.empty() && part != "." && !drive) parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

Status unpack_entries(std::span<const std::uint8_t> data, const fs::path& temp,
                      const UnpackLimits& limits, const UnpackStop* stop) {
  auto tree = platform::SafeTree::open(temp);
  if (!tree) return fail("could not unpack: " + tree.error());

  auto tar = GzipTar::open(data);
  if (!tar) return fail("the archive does not read: " + tar.error());
  archive* reader = (*tar)->reader();

  std::uint64_t total = 0, entries = 0;
  for (;;) {
    auto next = (*tar)->next();
    if (!next) return fail("the archive does not read: " + next.error());
    if (!*next) break;
    if (stop && stop->stopped()) return fail(kUnpackStopped);
    archive_entry* entry = (*next)->entry;
    if (++entries > limits.max_entries) return fail(kTooLarge);

    const GzipTar::Kind kind = (*next)->kind();
    if (kind != GzipTar::Kind::file && kind != GzipTar::Kind::folder) return fail(kSpecialEntry);

    const char* name = archive_entry_pathname(entry);
    if (!name) return fail("could not unpack: an entry has no name");
    auto parts = entry_parts(name);
    if (!parts) return fail(kOutside);
    // Only the permission bits: no setuid, setgid or sticky bit survives.
    const unsigned mode = archive_entry_perm(entry) & 0777;

    if (kind == GzipTar::Kind::folder) {
      if (Status s = tree->make_dir(*parts, mode); !s) return fail("could not unpack: " + s.error());
      continue;
    }
    if (parts->empty()) return fail("could not unpack: a file has no name");
    const std::uint64_t declared =
        archive_entry_size_is_set(entry) ? static_cast<std::uint64_t>(archive_entry_size(entry)) : 0;
    if (declared > limits.max_bytes - total) return fail(kTooLarge);
    auto file = tree->create_file(*parts, mode);
    if (!file) return fail("could not unpack: " + file.error());
    std::uint64_t end = 0;
    for (;;) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      int read = archive_read_data_block(reader, &block, &size, &offset);
      if (read == ARCHIVE_EOF) break;
      if (read != ARCHIVE_OK && read != ARCHIVE_WARN)
        return fail("could not unpack: " + (*tar)->error());
      if (stop && stop->stopped()) return fail(kUnpackStopped);
      if (offset < 0) return fail("could not unpack: a bad offset");
      const std::uint64_t block_end = static_cast<std::uint64_t>(offset) + size;
      if (block_end > limits.max_bytes - total) return fail(kTooLarge);
      if (Status s = file->write_at(static_cast<std::uint64_t>(offset),
                                    {static_cast<const std::uint8_t*>(block), size});
          !s)
        return fail("could not unpack: " + s.error());
      end = std::max(end, block_end);
    }
    const std::uint64_t length = std::max(end, declared);
    std::optional<std::time_t> mtime;
    if (archive_entry_mtime_is_set(entry)) mtime = archive_entry_mtime(entry);
    if (Status s = file->finish(length, mtime); !s) return fail("could not unpack: " + s.error());
    total += length;
  }
  return {};
}

// Everything after the temporary folder exists: unpack and check it. On
// failure the caller removes the folder.
Result<std::string> fill_temp(std::span<const std::uint8_t> archive, const fs::path& temp,
                              const std::string& server_build,
                              const std::optional<fs::path>& card_program,
                              const std::string& marker, const UnpackLimits& limits,
                              const UnpackStop* stop) {
  if (Status s = unpack_entries(archive, temp, limits, stop); !s) return std::move(s).take_error();
  auto info = read_helper_json(temp);
  if (!info) return fail("the archive has no helper.json.");
  if (info->build != server_build)
    return fail("the signed helper calls itself " + info->build + ", not the " + server_build +
                " the server names.");
  if (info->system != kSystemName) return fail("the helper is for " + info->system + ", not this system.");
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(temp / kHelperProgramName, ec)))
    return fail("the archive has no helper program.");
  if (card_program && fs::is_regular_file(*card_program, ec)) {
    const fs::path to = temp / kCardProgramName;
    // Whatever the archive put under this name makes way for the app's own.
    if (fs::is_directory(fs::symlink_status(to, ec))) return fail(card_copy_error("the name is a folder"));
    fs::copy_file(*card_program, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(card_copy_error(ec.message()));
  }
  if (Status s = write_file_whole(temp / ".whole", marker); !s) return std::move(s).take_error();
  if (stop && stop->stopped()) return fail(kUnpackStopped);
  return info->build;
}

}  // namespace

std::string archive_digest(std::span<const std::uint8_t> archive) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, archive.data(), archive.size());
  char hex[2 * sizeof digest + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

std::string card_copy_error(const std::string& error) { return "could not copy cardwick: " + error; }

Result<HelperBuild> unpack_helper(const fs::path& home, std::span<const std::uint8_t> archive,
                                  const std::string& server_build,
                                  const std::optional<fs::path>& card_program,
                                  const UnpackLimits& limits, UnpackStop* stop) {
  const std::string digest = archive_digest(archive);
  const std::string name = "server-" + digest.substr(0, 16);
  const fs::path bin = builds_folder(home);
  const fs::path final_folder = bin / name;
  const fs::path temp = bin / filling_folder_name(name);
  const std::string marker = "server " + digest + "\n";

  // The same archive unpacked before: nothing to do.
  if (read_file(final_folder / ".whole") == marker)
    if (auto info = read_helper_json(final_folder)) return HelperBuild{final_folder, info->build};

  // Ends after the temporary folder is gone (or in place as the build).
  const UnpackStop::Turn turn(stop);
  if (!turn) return fail(kUnpackStopped);
  std::error_code ec;
  fs::remove_all(temp, ec);
  ec.clear();
  fs::create_directories(temp, ec);
  if (ec) return fail("could not make " + temp.string() + ": " + ec.message());

  auto build = fill_temp(archive, temp, server_build, card_program, marker, limits, stop);
  if (!build) {
    fs::remove_all(temp, ec);
    return std::move(build).take_error();
  }

  // The old folder of this name steps aside first and comes back if the new
  // one cannot go in, so a failure never leaves no build.
  const fs::path aside = bin / filling_folder_name(name + ".old");
  bool moved_aside = false;
  if (fs::exists(fs::symlink_status(final_folder, ec))) {
    fs::remove_all(aside, ec);
    ec.clear();
    fs::rename(final_folder, aside, ec);
    if (ec) return fail("could not replace " + final_folder.string() + ": " + ec.message());
    moved_aside = true;
  }
  fs::rename(temp, final_folder, ec);
  if (ec) {
    std::string why = ec.message();
    if (moved_aside) fs::rename(aside, final_folder, ec);
    return fail("could not put the helper in " + final_folder.string() + ": " + why);
  }
  if (moved_aside) fs::remove_all(aside, ec);
  return HelperBuild{final_folder, *build};
}

}  // namespace tolvey
