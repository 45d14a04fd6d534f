// libFuzzer target: the URL parser on any text, alone and against a base,
// must never crash, and what it writes must parse again to the same address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/url.h"

namespace {

void check_stable(const tolvey::Url& url) {
  const std::string href = url.href();
  (void)url.origin();
  (void)url.pathname();
  auto again = tolvey::parse_url(href);
  if (!again || again->href() != href) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto url = tolvey::parse_url(text)) check_stable(*url);
  // The first line as a base for the rest, as a page's links are read.
  const auto cut = text.find('\n');
  if (cut != std::string_view::npos) {
    if (auto base = tolvey::parse_url(text.substr(0, cut))) {
      if (auto url = tolvey::parse_url(text.substr(cut + 1), &*base)) check_stable(*url);
    }
  }
  (void)tolvey::form_pairs(text);
  return 0;
}
