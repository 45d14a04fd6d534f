// Names the calling thread, as debuggers and `top -H` show it. Linux keeps
// the first 15 bytes.
//
// Thread-safety: affects only the calling thread.
#pragma once

#include <string_view>

namespace tolvey::voice {

void name_this_thread(std::string_view name);

}  // namespace tolvey::voice
