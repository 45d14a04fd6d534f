#include "tools/signing/archive_maker.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "server/helper_home.h"

namespace tolvey {
namespace {

la_ssize_t append(archive*, void* out, const void* data, std::size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

mode_t type_of(ArchiveEntry::Kind kind) {
  switch (kind) {
    case ArchiveEntry::Kind::dir: return AE_IFDIR;
    case ArchiveEntry::Kind::symlink: return AE_IFLNK;
    case ArchiveEntry::Kind::chardev: return AE_IFCHR;
    case ArchiveEntry::Kind::blockdev: return AE_IFBLK;
    case ArchiveEntry::Kind::fifo: return AE_IFIFO;
    case ArchiveEntry::Kind::file:
    case ArchiveEntry::Kind::hardlink: break;
  }
  return AE_IFREG;
}

// Headers that describe the next header's entry rather than being one: the
// same list as the unpack's reader (follow/gzip_tar.cc).
bool extends_next(char flag) {
  return flag == 'x' || flag == 'g' || flag == 'X' || flag == 'L' || flag == 'K' || flag == 'A';
}

// Gives the header of the entry at `index` (extended headers skipped) the
// type flag `flag`, and its checksum again.
void retype(std::string& tar, std::size_t index, char flag) {
  std::size_t seen = 0;
  for (std::size_t at = 0; at + 512 <= tar.size();) {
    char* h = tar.data() + at;
    if (h[0] == 0) return;
    const auto size = std::strtoull(std::string(h + 124, 12).c_str(), nullptr, 8);
    if (!extends_next(h[156]) && seen++ == index) {
      h[156] = flag;
      std::memset(h + 148, ' ', 8);
      unsigned sum = 0;
      for (std::size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(h[i]);
      std::snprintf(h + 148, 8, "%06o", sum);
      return;
    }
    at += 512 + (size + 511) / 512 * 512;
  }
}

}  // namespace

std::string make_tar(const std::vector<ArchiveEntry>& entries, bool gzip, TarFormat format) {
  if (std::any_of(entries.begin(), entries.end(), [](const ArchiveEntry& e) { return e.type_flag; })) {
    std::vector<ArchiveEntry> plain = entries;
    for (ArchiveEntry& e : plain) e.type_flag = 0;
    std::string tar = make_tar(plain, false, format);
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i].type_flag) retype(tar, i, entries[i].type_flag);
    return gzip ? tolvey::gzip(tar) : tar;
  }
  std::string out;
  archive* a = archive_write_new();
  if (format == TarFormat::gnu)
    archive_write_set_format_gnutar(a);
  else
    archive_write_set_format_pax_restricted(a);
  if (gzip) archive_write_add_filter_gzip(a);
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(a, &out, nullptr, append, nullptr);
  for (const ArchiveEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, type_of(e.kind));
    archive_entry_set_perm(entry, e.mode & 07777);
    archive_entry_set_mtime(entry, 1'750'000'000, 0);
    if (e.kind == ArchiveEntry::Kind::symlink) archive_entry_set_symlink(entry, e.link.c_str());
    if (e.kind == ArchiveEntry::Kind::hardlink) archive_entry_set_hardlink(entry, e.link.c_str());
    const bool data = e.kind == ArchiveEntry::Kind::file;
    archive_entry_set_size(entry, data ? static_cast<la_int64_t>(e.data.size()) : 0);
    archive_write_header(a, entry);
    if (data && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

std::string gzip(const std::string& data) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_raw(a);
  archive_write_add_filter_gzip(a);
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(a, &out, nullptr, append, nullptr);
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "data");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
  archive_write_header(a, entry);
  archive_write_data(a, data.data(), data.size());
  archive_entry_free(entry);
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

std::vector<ArchiveEntry> helper_entries(const std::string& build, const std::string& system,
                                         const std::string& program) {
  nlohmann::json info = {{"build", build}, {"system", system}};
  return {{.path = "helper.json", .data = info.dump() + "\n"},
          {.path = kHelperProgramName, .data = program, .mode = 0755}};
}

}  // namespace tolvey
