// Events of the card program and their exact one-line JSON form.
//
//   std::string line = write_event(ready_event());
//   // {"event":"ready","version":"0.4.1","protocol":1,"platform":"linux","supported":true}
//
// Thread-safety: plain values and pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cardwick {

inline constexpr std::string_view kVersion = "0.4.1";
inline constexpr int kProtocol = 1;

enum class DismissHow { user, timeout, closed, pushed };

struct ReadyEvent {
  std::string version;
  int protocol = kProtocol;
  std::string platform;
  bool supported = true;
  bool operator==(const ReadyEvent&) const = default;
};
struct PostedEvent {
  std::string id;
  bool operator==(const PostedEvent&) const = default;
};
struct ActionEvent {
  std::string id, action;
  bool operator==(const ActionEvent&) const = default;
};
struct ClickEvent {
  std::string id;
  bool operator==(const ClickEvent&) const = default;
};
struct DismissEvent {
  std::string id;
  DismissHow how = DismissHow::user;
  bool operator==(const DismissEvent&) const = default;
};
struct CardsEvent {
  std::vector<std::string> ids;
  bool operator==(const CardsEvent&) const = default;
};
struct ErrorEvent {
  std::string message;
  std::optional<std::string> id;
  std::optional<std::string> command;
  bool operator==(const ErrorEvent&) const = default;
};

using Event = std::variant<ReadyEvent, PostedEvent, ActionEvent, ClickEvent, DismissEvent,
                           CardsEvent, ErrorEvent>;

// Written in place of an event that cannot be encoded.
inline constexpr std::string_view kEncodeFailedLine =
    R"({"event":"error","message":"can't encode an event"})";

// One compact JSON object, without a line end.
std::string write_event(const Event& event);
std::string_view write_dismiss_how(DismissHow how);
ReadyEvent ready_event();

// The error event for an input line that was not carried out: the message
// clipped to 400 characters and the line's echo when a line is given.
ErrorEvent bad_line_event(std::string_view message, std::optional<std::string_view> line);

// A safe, short rendering of an input line: the printable characters of its
// first 800 bytes, at most 200 of them, and "…" when more were there.
std::string command_echo(std::string_view line);

// The first `n` characters (scalar values) of valid UTF-8 text.
std::string clip_chars(std::string_view text, std::size_t n);

// The first `n` printable characters of the text (see command_echo).
std::string sanitize_printable(std::string_view text, std::size_t n);

}  // namespace cardwick
