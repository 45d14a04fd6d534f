// The window system's side of the card thread, as the engine's front sees
// it: start the card thread once, and wake it so that it runs the pump.
//
// Thread-safety: every method may be called from any thread.
#pragma once

namespace cardwick {

class Engine;

class CardHost {
 public:
  virtual ~CardHost() = default;
  // True once the card thread's host (the target of wake-ups) exists.
  virtual bool running() const = 0;
  // Asks the card thread to run the pump; nothing when it does not run yet.
  virtual void wake() = 0;
  // Starts the card thread at most once per process; it pumps once as soon
  // as its host exists, so nothing posted before is lost.
  virtual void start(Engine& engine) = 0;
};

}  // namespace cardwick
