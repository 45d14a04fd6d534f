#include "follow/gzip_tar.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace tolvey {

namespace {

constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

// A numeric header field as libarchive reads it: base-256 when the first
// byte's top bit is set, else octal after leading blanks. Negative or too
// large numbers give kNone.
std::uint64_t field_number(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  if (p[0] & 0x80) {
    if (p[0] & 0x40) return kNone;
    v = p[0] & 0x3f;
    for (std::size_t i = 1; i < n; ++i) {
      if (v >> 56) return kNone;
      v = (v << 8) | p[i];
    }
    return v;
  }
  std::size_t i = 0;
  while (i < n && (p[i] == ' ' || p[i] == '\t')) ++i;
  for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i) {
    if (v >> 60) return kNone;
    v = (v << 3) | static_cast<std::uint64_t>(p[i] - '0');
  }
  return v;
}

// Whether a 512-byte block is a tar header by libarchive's test: its
// checksum field holds the sum of its bytes, unsigned or signed.
bool checksum_holds(const std::uint8_t* b) {
  for (std::size_t i = 148; i < 156; ++i)
    if (b[i] != ' ' && b[i] != 0 && (b[i] < '0' || b[i] > '7')) return false;
  const std::uint64_t want = field_number(b + 148, 8);
  std::int64_t sum = 8 * 32, signed_sum = 8 * 32;
  for (std::size_t i = 0; i < 512; ++i) {
    if (i == 148) i = 156;
    sum += b[i];
    signed_sum += static_cast<std::int8_t>(b[i]);
  }
  return want == static_cast<std::uint64_t>(sum) || want == static_cast<std::uint64_t>(signed_sum);
}

// Headers that describe the next header's entry rather than being one.
bool extends_next(char flag) {
  return flag == 'x' || flag == 'g' || flag == 'X' || flag == 'L' || flag == 'K' || flag == 'A';
}

std::string text_of(archive* a) {
  const char* e = archive_error_string(a);
  return e ? e : "unknown error";
}

}  // namespace

void TarHeaderLog::scan(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    if (partial_size_ > 0 || size < 512) {
      const std::size_t n = std::min(512 - partial_size_, size);
      std::memcpy(partial_ + partial_size_, data, n);
      partial_size_ += n;
      data += n;
      size -= n;
      if (partial_size_ == 512) {
        note(offset_, partial_);
        offset_ += 512;
        partial_size_ = 0;
      }
      continue;
    }
    note(offset_, data);
    offset_ += 512;
    data += 512;
    size -= 512;
  }
}

void TarHeaderLog::note(std::uint64_t offset, const std::uint8_t* block) {
  if (!checksum_holds(block)) return;
  headers_.push_back({offset, static_cast<char>(block[156]), field_number(block + 124, 12)});
  if (headers_.size() > kMaxHeaders) headers_.pop_front();
}

const TarHeaderLog::Header* TarHeaderLog::at(std::uint64_t offset) const {
  auto it = std::lower_bound(headers_.begin(), headers_.end(), offset,
                             [](const Header& h, std::uint64_t o) { return h.offset < o; });
  return it != headers_.end() && it->offset == offset ? &*it : nullptr;
}

std::optional<char> TarHeaderLog::entry_type(std::uint64_t offset) {
  while (!headers_.empty() && headers_.front().offset < offset) headers_.pop_front();
  for (std::size_t step = 0; step < kReaderDepth; ++step) {
    const Header* h = at(offset);
    if (!h) return std::nullopt;
    if (!extends_next(h->flag)) return h->flag;
    if (h->body > (std::uint64_t{1} << 40)) return std::nullopt;
    offset += 512 + (h->body + 511) / 512 * 512;
  }
  return std::nullopt;
}

Result<std::unique_ptr<GzipTar>> GzipTar::open(std::span<const std::uint8_t> data) {
  std::unique_ptr<GzipTar> t(new GzipTar());
  t->gz_ = archive_read_new();
  t->tar_ = archive_read_new();
  if (!t->gz_ || !t->tar_) return fail("out of memory");
  // gzip only, and under it the bytes as they are: the tar reader below
  // sees them through feed().
  archive_read_support_filter_gzip(t->gz_);
  archive_read_support_format_raw(t->gz_);
  if (archive_read_open_memory2(t->gz_, data.data(), data.size(), 32 * 1024) != ARCHIVE_OK)
    return fail(text_of(t->gz_));
  // A plain tar reads without any filter, and gzip is bid on again inside
  // gzip: the archive is exactly one gzip stream around a tar.
  if (archive_filter_count(t->gz_) != 2 || archive_filter_code(t->gz_, 0) != ARCHIVE_FILTER_GZIP)
    return fail("it is not a gzip-compressed tar");
  archive_entry* stream = nullptr;
  if (archive_read_next_header(t->gz_, &stream) != ARCHIVE_OK) return fail(text_of(t->gz_));

  archive_read_support_format_tar(t->tar_);
  if (archive_read_open(t->tar_, t.get(), nullptr, &GzipTar::feed, nullptr) != ARCHIVE_OK)
    return fail(text_of(t->tar_));
  return t;
}

GzipTar::~GzipTar() {
  if (tar_) archive_read_free(tar_);
  if (gz_) archive_read_free(gz_);
}

la_ssize_t GzipTar::feed(archive* a, void* self, const void** buffer) {
  auto* t = static_cast<GzipTar*>(self);
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(t->gz_, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return 0;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      archive_set_error(a, EIO, "%s", text_of(t->gz_).c_str());
      return -1;
    }
    if (size == 0) continue;
    if (offset < 0 || static_cast<std::uint64_t>(offset) != t->fed_) {
      archive_set_error(a, EIO, "a gap in the decoded stream");
      return -1;
    }
    t->log_.scan(static_cast<const std::uint8_t*>(block), size);
    t->fed_ += size;
    *buffer = block;
    return static_cast<la_ssize_t>(size);
  }
}

Result<std::optional<GzipTar::Entry>> GzipTar::next() {
  archive_entry* entry = nullptr;
  const int got = archive_read_next_header(tar_, &entry);
  if (got == ARCHIVE_EOF) return std::optional<Entry>();
  if (got != ARCHIVE_OK && got != ARCHIVE_WARN) return fail(error());
  // An entry whose own header lies deeper than the reader follows comes back
  // blank, with only a warning: nothing of it was read. (A hard link is the
  // one entry the reader gives no file type on purpose.)
  if (archive_entry_filetype(entry) == 0 && !archive_entry_hardlink(entry))
    return fail("an entry has no file type: more extended headers lead to it than the reader reads");
  auto flag = log_.entry_type(static_cast<std::uint64_t>(archive_read_header_position(tar_)));
  if (!flag) return fail("an entry's header is not where the reader found it");
  return std::optional<Entry>(Entry{entry, *flag});
}

std::string GzipTar::error() const { return text_of(tar_); }

GzipTar::Kind GzipTar::Entry::kind() const {
  if (archive_entry_hardlink(entry) || archive_entry_symlink(entry)) return Kind::link;
  const bool plain_flag =
      type_flag == '0' || type_flag == '\0' || type_flag == 'S' || type_flag == '5' || type_flag == 'D';
  if (!plain_flag) return Kind::other;
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG: return Kind::file;
    case AE_IFDIR: return Kind::folder;  // also a file's flag with a name ending in '/'
    default: return Kind::other;
  }
}

}  // namespace tolvey
