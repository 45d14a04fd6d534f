// The build settings that a test program may replace by linking this file
// again with other definitions: the update key and the version.
#include "config/builtin_config.h"

#ifdef TOLVEY_UPDATE_KEY_HEADER
#include TOLVEY_UPDATE_KEY_HEADER  // defines TOLVEY_UPDATE_KEY
#endif
#ifndef TOLVEY_UPDATE_KEY
#error "TOLVEY_UPDATE_KEY is set by the build"
#endif

namespace tolvey {

std::string_view app_update_key() { return TOLVEY_UPDATE_KEY; }

std::string_view app_version() {
#ifdef TOLVEY_APP_VERSION
  return TOLVEY_APP_VERSION;
#else
  return kAppVersion;
#endif
}

}  // namespace tolvey
