// libFuzzer target: the command reader and everything a reader error feeds
// (the echo and the event writer) must never crash, hang or read out of
// bounds on any line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cards/protocol/command.h"
#include "cards/protocol/event.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto command = cardwick::command_from_json(line);
  if (!command) {
    (void)cardwick::write_event(cardwick::bad_line_event("bad command: " + command.error(), line));
  } else if (const auto* configure = std::get_if<cardwick::ConfigureCmd>(&*command)) {
    (void)cardwick::apply_configure(*configure, cardwick::default_style());
  } else if (const auto* options = std::get_if<cardwick::OptionsCmd>(&*command)) {
    (void)cardwick::parse_options(*options, cardwick::default_options());
  }
  return 0;
}
