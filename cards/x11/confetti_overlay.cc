#include "cards/x11/confetti_overlay.h"

namespace cardwick::x11 {

struct ConfettiOverlay::Impl {};

ConfettiOverlay::ConfettiOverlay(Display*, int, Visual*, Colormap, const Style&,
                                 std::function<void(bool)>)
    : impl_(new Impl) {}

ConfettiOverlay::~ConfettiOverlay() { delete impl_; }

void ConfettiOverlay::fire(Rect, Rect, double, tolvey::Clock&) {}

void ConfettiOverlay::frame(tolvey::MonoTime) {}

}  // namespace cardwick::x11
