// Start at log-in. On Linux an XDG autostart entry
// (~/.config/autostart/<identifier>.desktop) that starts the program with the
// arguments it was given ("--hidden").
// Thread-safety: any thread.
#pragma once

#include "common/result.h"

namespace tolvey::platform {

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
  [[nodiscard]] virtual Result<bool> is_enabled() = 0;
};

}  // namespace tolvey::platform
