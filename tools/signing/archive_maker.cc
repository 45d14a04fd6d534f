#include "tools/signing/archive_maker.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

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

// Writes a header's checksum field for its present bytes.
void seal(char* h) {
  std::memset(h + 148, ' ', 8);
  unsigned sum = 0;
  for (std::size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(h[i]);
  std::snprintf(h + 148, 8, "%06o", sum);
}

// Where the headers of the entry at `index` (extended headers not counted
// as entries) begin, its extended ones first, and where its own header is.
struct Place {
  std::size_t first, own;
};
std::optional<Place> place_of(const std::string& tar, std::size_t index) {
  std::size_t seen = 0, first = 0;
  for (std::size_t at = 0; at + 512 <= tar.size();) {
    const char* h = tar.data() + at;
    if (h[0] == 0) return std::nullopt;
    const auto size = std::strtoull(std::string(h + 124, 12).c_str(), nullptr, 8);
    const std::size_t next = at + 512 + (size + 511) / 512 * 512;
    if (!extends_next(h[156])) {
      if (seen++ == index) return Place{first, at};
      first = next;
    }
    at = next;
  }
  return std::nullopt;
}

// Gives the header of the entry at `index` the type flag `flag`.
void retype(std::string& tar, std::size_t index, char flag) {
  auto place = place_of(tar, index);
  if (!place) return;
  char* h = tar.data() + place->own;
  h[156] = flag;
  seal(h);
}

// Puts `count` pax headers, each holding only a comment, before the headers
// of the entry at `index`.
void extend(std::string& tar, std::size_t index, unsigned count) {
  auto place = place_of(tar, index);
  if (!place) return;
  const std::string body = "18 comment=filler\n";
  std::string block(1024, '\0');
  char* h = block.data();
  std::memcpy(h, "PaxHeader/filler", 16);
  std::snprintf(h + 100, 8, "%07o", 0644u);
  std::snprintf(h + 108, 8, "%07o", 0u);
  std::snprintf(h + 116, 8, "%07o", 0u);
  std::snprintf(h + 124, 12, "%011o", static_cast<unsigned>(body.size()));
  std::snprintf(h + 136, 12, "%011o", 1'750'000'000u);
  h[156] = 'x';
  std::memcpy(h + 257, "ustar", 6);
  std::memcpy(h + 263, "00", 2);
  seal(h);
  std::memcpy(h + 512, body.data(), body.size());
  std::string headers;
  for (unsigned i = 0; i < count; ++i) headers += block;
  tar.insert(place->first, headers);
}

}  // namespace

std::string make_tar(const std::vector<ArchiveEntry>& entries, bool gzip, TarFormat format) {
  if (std::any_of(entries.begin(), entries.end(),
                  [](const ArchiveEntry& e) { return e.type_flag || e.extended_headers; })) {
    std::vector<ArchiveEntry> plain = entries;
    for (ArchiveEntry& e : plain) e.type_flag = 0, e.extended_headers = 0;
    std::string tar = make_tar(plain, false, format);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].type_flag) retype(tar, i, entries[i].type_flag);
      if (entries[i].extended_headers) extend(tar, i, entries[i].extended_headers);
    }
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
