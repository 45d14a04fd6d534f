// Deep links: the program is started (or a second launch is handed) with one
// argument that is a link of one of its schemes ("tolvey:?server=...").
// The desktop registers the scheme at install time (a .desktop file with
// MimeType x-scheme-handler/tolvey), never the running program.
//
// Thread-safety: any thread; the listener runs on the thread that calls
// handle_args.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolvey::platform {

class DeepLinks {
 public:
  // Gets the JSON text of an array of links, the new link first.
  using Listener = std::function<void(const std::string& payload_json)>;

  DeepLinks(std::vector<std::string> schemes, const std::vector<std::string>& start_args);

  // The links this process was started with (at most one).
  std::vector<std::string> current() const;
  void on_new_url(Listener listener);
  // A second launch's command line, program path first: when it holds exactly
  // one argument after the path and that is a link of our schemes, it becomes
  // the current link and the listener hears of it.
  void handle_args(const std::vector<std::string>& args);

  // The link of a command line, by the rule of handle_args.
  static std::optional<std::string> link_of(const std::vector<std::string>& args,
                                            const std::vector<std::string>& schemes);

 private:
  std::vector<std::string> schemes_;
  mutable std::mutex mu_;
  std::vector<std::string> current_;
  Listener listener_;
};

}  // namespace tolvey::platform
