// A value with its own lock, for records whose fields each change under a
// lock of their own and none covers the whole.
//
// Thread-safety: any thread. `with` holds the lock while `fn` runs, so `fn`
// must not wait on anything else.
#pragma once

#include <mutex>
#include <utility>

namespace tolvey {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  T get() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mu_);
    value_ = std::move(value);
  }
  T exchange(T value) {
    std::lock_guard lock(mu_);
    return std::exchange(value_, std::move(value));
  }
  template <class F>
  auto with(F&& fn) {
    std::lock_guard lock(mu_);
    return fn(value_);
  }

 private:
  mutable std::mutex mu_;
  T value_{};
};

}  // namespace tolvey
