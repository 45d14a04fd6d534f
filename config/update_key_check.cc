// tolvey_update_key_check HEADER KEY: the build's check of the app's update
// key. It reads KEY as the program reads it when it checks a signature
// (base64 of a minisign public-key file, read by the same key reader), and
// only then writes HEADER, which carries the key into the program. A key
// the program could not read fails the build here, not an update later.
//
// The key file's comment names the key id without leading zeros, so a valid
// key's text has no one length.
#include <cstdio>
#include <string>

#include "common/fileio.h"
#include "config/minisign_files.h"

int main(int argc, char** argv) {
  using namespace tolvey;
  if (argc != 3) {
    std::fprintf(stderr, "usage: tolvey_update_key_check HEADER KEY\n");
    return 2;
  }
  const std::string key = argv[2];
  if (auto read = read_update_key(key); !read) {
    std::fprintf(stderr,
                 "TOLVEY_UPDATE_KEY is not the base64 of a minisign public-key file: %s\n"
                 "Give it the base64 of the whole public-key file (both lines), e.g. "
                 "base64 -w0 minisign.pub.\n",
                 read.error().c_str());
    return 1;
  }
  const std::string header = "#define TOLVEY_UPDATE_KEY \"" + key + "\"\n";
  // Unchanged: left alone, so nothing that includes it builds again.
  if (read_file(argv[1]) == header) return 0;
  if (Status s = write_file_whole(argv[1], header); !s) {
    std::fprintf(stderr, "could not write %s: %s\n", argv[1], s.error().c_str());
    return 1;
  }
  return 0;
}
