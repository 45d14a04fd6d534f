// The app-bar script (shell/app_bar.js, built into the program): it draws a
// plain title bar on a page that does not draw its own.
//
// Thread-safety: any thread.
#pragma once

#include <string_view>

namespace tolvey {

std::string_view app_bar_script();

}  // namespace tolvey
