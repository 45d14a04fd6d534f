// The problems the person should know of: a short list kept in memory and in
// app-problems.json beside the log, announced by "tolvey:problems" and handed
// to the server's page, which empties it.
//
// Thread-safety: every method may be called from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>

#include "common/json.h"

namespace tolvey {

inline constexpr std::size_t kMaxProblems = 20;

std::filesystem::path problems_path(const std::filesystem::path& log_path);

// The saved list (at most 20 entries, whatever JSON values they are); empty
// when the file is missing or is not one JSON array.
Json load_problems(const std::filesystem::path& log_path);

// Writes the list, or removes the file when the list is empty. Failures are ignored.
void save_problems(const std::filesystem::path& log_path, const Json& list);

class ProblemList {
 public:
  // `announce` is called after each new problem, outside the list's lock.
  ProblemList(std::filesystem::path log_path, Json initial, std::function<void()> announce);

  // Logs the problem whole, keeps it cut to 300/300/4000 characters, saves the
  // list and announces it.
  void note(std::string_view what, std::string_view where, std::string_view detail);

  // Hands out the whole list and leaves it (and the file) empty.
  Json take();

  Json snapshot() const;

 private:
  const std::filesystem::path log_path_;
  const std::function<void()> announce_;
  mutable std::mutex mu_;
  Json list_;
};

}  // namespace tolvey
