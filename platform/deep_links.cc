#include "platform/deep_links.h"

#include "common/json.h"

namespace tolvey::platform {

namespace {

// "scheme:..." with a scheme of ours (letters compared without case), and no
// blank or control character anywhere.
bool is_link_of(const std::string& text, const std::vector<std::string>& schemes) {
  auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7f) return false;
  std::string scheme = text.substr(0, colon);
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& s : schemes)
    if (s == scheme) return true;
  return false;
}

}  // namespace

DeepLinks::DeepLinks(std::vector<std::string> schemes, const std::vector<std::string>& start_args)
    : schemes_(std::move(schemes)) {
  if (auto link = link_of(start_args, schemes_)) current_.push_back(*link);
}

std::optional<std::string> DeepLinks::link_of(const std::vector<std::string>& args,
                                              const std::vector<std::string>& schemes) {
  if (args.size() != 2 || !is_link_of(args[1], schemes)) return std::nullopt;
  return args[1];
}

std::vector<std::string> DeepLinks::current() const {
  std::lock_guard lock(mu_);
  return current_;
}

void DeepLinks::on_new_url(Listener listener) {
  std::lock_guard lock(mu_);
  listener_ = std::move(listener);
}

void DeepLinks::handle_args(const std::vector<std::string>& args) {
  auto link = link_of(args, schemes_);
  if (!link) return;
  Listener listener;
  {
    std::lock_guard lock(mu_);
    current_ = {*link};
    listener = listener_;
  }
  if (listener)
    listener(Json::array({*link}).dump(-1, ' ', false,
                                                 Json::error_handler_t::replace));
}

}  // namespace tolvey::platform
