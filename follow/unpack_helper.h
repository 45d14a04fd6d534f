// Turning a checked helper archive (gzip-compressed tar, held in memory) into
// a complete build folder "server-<digest>" in the builds folder.
//
//   auto build = unpack_helper(home, archive, "1.4.0 (2025-07-01, abc1234)", card);
//
// The archive is unpacked into a temporary folder beside the final one, only
// regular files and folders, never outside it; helper.json must name the
// server's build and this system, the helper program must be there; the
// marker ".whole" is written last and the folder moved into place, so the
// launch plan never sees a half-written build.
//
// With an UnpackStop, a quit ends the unpack and it leaves nothing behind.
//
// Thread-safety: blocking file work, for the blocking pool; any thread. Two
// unpacks in one process are kept apart by the follow gate, two processes by
// the process id in the temporary folder's name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "common/result.h"
#include "follow/builds_folder.h"
#include "follow/unpack_stop.h"

namespace tolvey {

struct UnpackLimits {
  // Unpacked bytes (files' declared or written sizes, whichever is larger)
  // and entries: a small archive must not fill the disk.
  std::uint64_t max_bytes = std::uint64_t{4} << 30;  // 4 GiB
  std::uint64_t max_entries = 100'000;
};

// "server-" and the first 16 hexadecimal digits of the archive's SHA-256,
// and the full digest.
std::string archive_digest(std::span<const std::uint8_t> archive);

[[nodiscard]] Result<HelperBuild> unpack_helper(const std::filesystem::path& home,
                                                std::span<const std::uint8_t> archive,
                                                const std::string& server_build,
                                                const std::optional<std::filesystem::path>& card_program,
                                                const UnpackLimits& limits = {},
                                                UnpackStop* stop = nullptr);

// The failure of an unpack that the program's quit ended.
inline constexpr const char* kUnpackStopped = "the app is quitting.";

std::string card_copy_error(const std::string& error);

}  // namespace tolvey
