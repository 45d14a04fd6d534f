// Making tar archives (gzip-compressed or plain) in memory, with any entry
// kind, for tests, benchmarks and the development server's helper archives.
//
//   std::string tgz = make_tar({{.path = "helper.json", .data = "{...}"},
//                               {.path = "tolvey", .data = program, .mode = 0755}});
//
// Thread-safety: pure; any thread.
#pragma once

#include <string>
#include <vector>

namespace tolvey {

struct ArchiveEntry {
  enum class Kind { file, dir, symlink, hardlink, chardev, blockdev, fifo };
  std::string path;
  std::string data;      // a file's contents
  unsigned mode = 0644;  // permission bits, setuid and friends included
  Kind kind = Kind::file;
  std::string link;      // a link's target
  char type_flag = 0;    // when set, the header's type flag in place of the kind's own
  unsigned extended_headers = 0;  // pax headers holding only a comment, put before the entry's own
};

// pax (long names in 'x' headers) or GNU tar (long names in 'L' headers).
enum class TarFormat { pax, gnu };

std::string make_tar(const std::vector<ArchiveEntry>& entries, bool gzip = true,
                     TarFormat format = TarFormat::pax);

// `data` as one gzip stream.
std::string gzip(const std::string& data);

// helper.json naming `build` and `system`, and the helper program.
std::vector<ArchiveEntry> helper_entries(const std::string& build, const std::string& system,
                                         const std::string& program = "#!/bin/sh\n");

}  // namespace tolvey
