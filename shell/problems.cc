#include "shell/problems.h"

#include <system_error>

#include "common/fileio.h"
#include "common/utf8.h"
#include "shell/log.h"

namespace tolvey {

std::filesystem::path problems_path(const std::filesystem::path& log_path) {
  return log_path.parent_path() / "app-problems.json";
}

Json load_problems(const std::filesystem::path& log_path) {
  const auto text = read_file(problems_path(log_path));
  if (!text) return Json::array();
  // Any JSON array is taken as it stands, its entries whatever they are.
  auto parsed = parse_json_strict(*text, RepeatedKeys::keep_last);
  if (!parsed.ok() || !parsed->is_array()) return Json::array();
  Json list = std::move(parsed).value();
  if (list.size() > kMaxProblems) list.erase(list.begin() + kMaxProblems, list.end());
  return list;
}

void save_problems(const std::filesystem::path& log_path, const Json& list) {
  const auto path = problems_path(log_path);
  if (list.empty()) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return;
  }
  // Every object's members in alphabetical order, also in entries read back
  // from the file in another order: nlohmann::json keeps members sorted.
  const nlohmann::json sorted = nlohmann::json::parse(dump_json(list), nullptr, false);
  (void)write_file_whole(path, sorted.is_discarded() ? dump_json(list)
                                                     : sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

ProblemList::ProblemList(std::filesystem::path log_path, Json initial, std::function<void()> announce)
    : log_path_(std::move(log_path)), announce_(std::move(announce)), list_(std::move(initial)) {
  if (!list_.is_array()) list_ = Json::array();
}

void ProblemList::note(std::string_view what, std::string_view where, std::string_view detail) {
  std::string line = "problem: ";
  line.append(where).append(": ").append(what);
  if (!detail.empty()) line.append(": ").append(detail);
  log_line(log_path_, line);
  {
    std::lock_guard lock(mu_);
    if (list_.size() >= kMaxProblems) list_.erase(list_.begin());
    // Members in the file's alphabetical order.
    Json p = Json::object();
    p["detail"] = std::string(cut_chars(detail, 4000));
    p["what"] = std::string(cut_chars(what, 300));
    p["where"] = std::string(cut_chars(where, 300));
    list_.push_back(std::move(p));
    save_problems(log_path_, list_);
  }
  if (announce_) announce_();
}

Json ProblemList::take() {
  std::lock_guard lock(mu_);
  Json taken = std::exchange(list_, Json::array());
  // Under the same lock, so a problem noted meanwhile is never missing from the file.
  save_problems(log_path_, list_);
  return taken;
}

Json ProblemList::snapshot() const {
  std::lock_guard lock(mu_);
  return list_;
}

}  // namespace tolvey
