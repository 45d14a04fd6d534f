// Reading a gzip-compressed tar held in memory with libarchive, and each
// entry's type flag as its header gives it: libarchive reads a contiguous
// file ('7') and any flag it does not know as a regular file, so a caller
// that must refuse those needs the flag itself.
//
//   auto tar = GzipTar::open(bytes);
//   if (!tar) return fail(tar.error());
//   while (auto got = (*tar)->next()) {
//     if (!*got) break;  // the end
//     (*got)->type_flag;  // '0', '5', '7', 'Z', ...
//     (*got)->kind();     // file, folder, link or other
//     archive_read_data_block((*tar)->reader(), ...);
//   }
//
// The gzip layer decodes into a raw stream that feeds the tar reader through
// a callback; on the way every block that reads as a tar header (its
// checksum holds) is noted, and an entry's flag is found by following its
// headers from where the reader says they begin (archive_read_header_position):
// extended headers ('x', 'g', 'X', 'L', 'K', 'A') lead to the entry's own.
//
// Thread-safety: one thread at a time.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/result.h"

namespace tolvey {

// The tar headers seen in a stream, by offset. Kept small: each lookup
// forgets what lies before it, and at most kMaxHeaders are held.
class TarHeaderLog {
 public:
  static constexpr std::size_t kMaxHeaders = 1 << 17;
  // The longest chain of headers libarchive reads for one entry, extended
  // ones and the entry's own: past it the entry comes back unread.
  static constexpr std::size_t kReaderDepth = 32;

  // The stream's next bytes, in order.
  void scan(const std::uint8_t* data, std::size_t size);
  // The type flag of the entry whose headers begin at `offset`; none when
  // no header chain of whole headers begins there.
  std::optional<char> entry_type(std::uint64_t offset);

 private:
  struct Header {
    std::uint64_t offset;
    char flag;
    std::uint64_t body;  // the header's size field: its own data's length
  };
  void note(std::uint64_t offset, const std::uint8_t* block);
  const Header* at(std::uint64_t offset) const;

  std::deque<Header> headers_;
  std::uint8_t partial_[512] = {};
  std::size_t partial_size_ = 0;
  std::uint64_t offset_ = 0;  // of the next byte to scan
};

class GzipTar {
 public:
  // What an entry is by the reader and its own header together.
  enum class Kind { file, folder, link, other };
  struct Entry {
    archive_entry* entry;  // the reader's, valid until the next call
    char type_flag;
    // A regular file (also old-style and GNU sparse) or a folder (also GNU's
    // listing of one) only when both say so; a link of any kind; a device,
    // pipe, contiguous file or unknown flag is `other`.
    Kind kind() const;
  };

  // Exactly one gzip layer around a tar. Errors are the reader's own text,
  // or "it is not a gzip-compressed tar".
  [[nodiscard]] static Result<std::unique_ptr<GzipTar>> open(std::span<const std::uint8_t> data);
  ~GzipTar();
  GzipTar(const GzipTar&) = delete;
  GzipTar& operator=(const GzipTar&) = delete;

  // The next entry, none at the end; errors are the reader's text.
  [[nodiscard]] Result<std::optional<Entry>> next();
  // The tar reader, for the current entry's data.
  archive* reader() const { return tar_; }
  // The tar reader's last error text.
  std::string error() const;

 private:
  GzipTar() = default;
  static la_ssize_t feed(archive* a, void* self, const void** buffer);

  archive* gz_ = nullptr;   // gzip filter, raw format: the tar stream
  archive* tar_ = nullptr;  // tar format over that stream
  TarHeaderLog log_;
  std::uint64_t fed_ = 0;
};

}  // namespace tolvey
