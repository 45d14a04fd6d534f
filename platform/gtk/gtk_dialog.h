// Message dialogs, shown without waiting for their answer.
//
// Thread-safety: main thread only.
#pragma once

#include "platform/tray.h"

namespace tolvey::platform::gtk {

void open_message_dialog(const MessageDialog& dialog, DialogAnswer answer);

}  // namespace tolvey::platform::gtk
