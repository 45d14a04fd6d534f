// The card windows on X11 (Xlib + cairo + pango): one Display owned by the
// card thread, polled together with the thread's wake-up. Card windows are
// override-redirect (no window manager places, decorates or focuses them),
// kept above other windows in the engine's order (also above ordinary
// windows that come up or are raised later; menus, tooltips and other
// override-redirect windows are left above them, and so for a while is a
// window that keeps coming straight back over them), and take the look the
// engine gives them:
// - with a compositor: an ARGB visual, per-window opacity
//   (_NET_WM_WINDOW_OPACITY) and transparent rounded corners;
// - without one: an opaque window whose rounded corners are cut by a
//   bounding shape (XShape), shown only while its opacity is above zero.
// Glass cards are drawn with the opaque look.
//
// Thread-safety: everything runs on the card thread.
#pragma once

#include <memory>

#include "cards/linux/card_thread.h"

namespace cardwick::x11 {

// Opens the display named by $DISPLAY; nothing when there is none.
std::unique_ptr<WindowSystem> open_x11_window_system(CardThread& thread, Engine& engine,
                                                     const Style& style);

}  // namespace cardwick::x11
