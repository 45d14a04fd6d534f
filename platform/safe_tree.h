// Writing files strictly inside one folder, for contents that come from
// outside (an unpacked archive): each step opens the next folder relative to
// the one before without following links, files are only ever created new,
// so nothing written through a SafeTree can land outside its root, whatever
// names or links are already there.
//
//   auto tree = SafeTree::open(temp_folder);
//   auto file = tree->create_file({"lib", "x.so"}, 0755);
//   file->write_at(0, bytes); file->finish(bytes.size(), mtime);
//
// Names are plain path components: never empty, ".", ".." or holding "/".
// Modes keep the permission bits only (no setuid, setgid or sticky bits);
// the owner may always read and write, and the process's umask applies.
//
// Thread-safety: one SafeTree or SafeFile per thread; different ones may be
// used at once.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace tolvey::platform {

class SafeFile {
 public:
  ~SafeFile();
  SafeFile(SafeFile&& other) noexcept;
  SafeFile& operator=(SafeFile&&) = delete;
  SafeFile(const SafeFile&) = delete;

  Status write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  // Sets the length (a sparse tail stays a hole) and, when given, the
  // modification time; then closes the file.
  Status finish(std::uint64_t size, std::optional<std::time_t> mtime);

 private:
  friend class SafeTree;
  explicit SafeFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

class SafeTree {
 public:
  // The root must be an existing folder, itself not a link.
  [[nodiscard]] static Result<SafeTree> open(const std::filesystem::path& root);
  ~SafeTree();
  SafeTree(SafeTree&& other) noexcept;
  SafeTree& operator=(SafeTree&&) = delete;
  SafeTree(const SafeTree&) = delete;

  // Makes the folder, with its missing parents; an existing folder is kept.
  Status make_dir(const std::vector<std::string>& parts, unsigned mode);
  // Creates the file (its missing parent folders too). An existing regular
  // file of that name is replaced; anything else of that name is an error.
  [[nodiscard]] Result<SafeFile> create_file(const std::vector<std::string>& parts, unsigned mode);

 private:
  explicit SafeTree(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tolvey::platform
