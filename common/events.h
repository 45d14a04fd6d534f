// Where the program sends its "tolvey:" events to the pages. The window layer
// implements it; tests record the calls.
//
// Thread-safety: callable from any thread; implementations only queue the
// event and never wait for the pages, so callers may hold their own locks.
#pragma once

#include <string_view>

#include "common/json.h"

namespace tolvey {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // To every window and page of the program.
  virtual void emit_all(std::string_view event, const Json& payload) = 0;
  // To the window with this label only; nothing happens when there is none.
  virtual void emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;
  // The pages of `label` that may call `command` answer it with `value`
  // themselves from now on, without asking the program (a polled command).
  virtual void keep_answer(std::string_view label, std::string_view command, const Json& value) = 0;
};

}  // namespace tolvey
