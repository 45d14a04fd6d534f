// The page bridge's scripts (docs/page-bridge.md), shared by every backend
// that runs pages in a JavaScript engine.
//
// Two pieces, both run at document start in the top frame only:
// - the main-world script defines window.__TOLVEY_BRIDGE__ and the drag
//   regions;
// - the relay runs in an isolated world of our own, where the native message
//   handler lives.
// They talk by CustomEvents on the window whose detail is text: calls one
// way, replies and events the other. A frame of another origin cannot
// dispatch on this window, so it can never reach a command.
//
// Thread-safety: pure functions.
#pragma once

#include <string>

namespace tolvey::platform {

inline constexpr const char* kBridgeWorld = "tolvey-bridge";  // the relay's script world
inline constexpr const char* kBridgeHandler = "tolvey";       // the native message handler

// The main-world script for a window with this label.
std::string bridge_main_script(const std::string& label);
// The relay for the isolated world.
std::string bridge_relay_script();
// A script for the isolated world that hands the page one event message
// (the JSON text that Channel gives WebWindow::post_to_page).
std::string bridge_deliver_script(const std::string& message_json);
// A script for the isolated world: the page at `origin` answers every later
// call of `command` itself with `reply_json` ({"value": ..}), without asking
// the program. Another document in the window ignores it.
std::string bridge_keep_script(const std::string& origin, const std::string& command,
                               const std::string& reply_json);

}  // namespace tolvey::platform
