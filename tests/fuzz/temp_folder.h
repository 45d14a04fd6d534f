// A folder of the fuzzing process's own for readers that take a file, gone
// when the process ends.
//
//   static const tolvey::fuzz::TempFolder home("config-fuzz-");
//   home.write("config.json", data, size);
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace tolvey::fuzz {

struct TempFolder {
  std::filesystem::path path;
  explicit TempFolder(const std::string& prefix)
      : path(std::filesystem::temp_directory_path() / (prefix + std::to_string(getpid()))) {
    std::filesystem::create_directories(path);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }

  // Puts the input in the file `name` of the folder. A plain write: the
  // program's own whole-file write waits for the disk.
  void write(const std::filesystem::path& name, const std::uint8_t* data, std::size_t size) const {
    std::ofstream(path / name, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
};

}  // namespace tolvey::fuzz
