#include <pthread.h>

#include "platform/tasks.h"

namespace tolvey::platform {

void set_thread_name(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace tolvey::platform
