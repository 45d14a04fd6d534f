// tolvey_sign: minisign-compatible test keys and signatures.
//
//   tolvey_sign generate PUBLIC_FILE SECRET_FILE
//   tolvey_sign sign SECRET_FILE FILE [--legacy] [--comment TEXT]   (writes FILE.minisig)
//   tolvey_sign key-text FILE       (prints the base64 of a key or signature file)
#include <iostream>
#include <string>
#include <utility>

#include "common/fileio.h"
#include "config/minisign_files.h"
#include "tools/signing/signing.h"

namespace {

int usage() {
  std::cerr << "usage: tolvey_sign generate PUBLIC_FILE SECRET_FILE\n"
               "       tolvey_sign sign SECRET_FILE FILE [--legacy] [--comment TEXT]\n"
               "       tolvey_sign key-text FILE\n";
  return 2;
}

bool read_all(const std::string& path, std::string& out) {
  auto text = tolvey::read_file(path);
  if (text) out = std::move(*text);
  return text.has_value();
}

bool write_all(const std::string& path, const std::string& text) {
  auto written = tolvey::write_file_whole(path, text);
  if (!written) std::cerr << "tolvey_sign: " << path << ": " << written.error() << "\n";
  return written.ok();
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string command = argv[1];
  if (command == "generate" && argc == 4) {
    auto keys = tolvey::generate_minisign_keys();
    return write_all(argv[2], keys.public_file) && write_all(argv[3], keys.secret_file) ? 0 : 1;
  }
  if (command == "sign" && argc >= 4) {
    bool prehashed = true;
    std::string comment = "file:" + std::string(argv[3]) + "\thashed";
    for (int i = 4; i < argc; ++i) {
      std::string arg = argv[i];
      if (arg == "--legacy") {
        prehashed = false;
      } else if (arg == "--comment" && i + 1 < argc) {
        comment = argv[++i];
      } else {
        return usage();
      }
    }
    std::string secret, data;
    if (!read_all(argv[2], secret) || !read_all(argv[3], data)) {
      std::cerr << "tolvey_sign: cannot read the key or the file\n";
      return 1;
    }
    auto sig = tolvey::sign_minisign(bytes_of(data), secret, prehashed, comment);
    if (!sig) {
      std::cerr << "tolvey_sign: " << sig.error() << "\n";
      return 1;
    }
    return write_all(std::string(argv[3]) + ".minisig", *sig) ? 0 : 1;
  }
  if (command == "key-text" && argc == 3) {
    std::string text;
    if (!read_all(argv[2], text)) return 1;
    std::cout << tolvey::encode_base64(bytes_of(text)) << "\n";
    return 0;
  }
  return usage();
}
