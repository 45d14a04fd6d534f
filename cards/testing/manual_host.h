// A card host for tests that run the card thread's entries themselves: it
// counts wake-ups and notes the start, and runs nothing.
//
// Thread-safety: any thread.
#pragma once

#include <atomic>

#include "cards/engine/card_host.h"

namespace cardwick::testing {

class ManualHost : public CardHost {
 public:
  bool running() const override { return started; }
  void wake() override { ++wakes; }
  void start(Engine&) override { started = true; }
  std::atomic<bool> started{false};
  std::atomic<int> wakes{0};
};

}  // namespace cardwick::testing
