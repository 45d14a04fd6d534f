/*
 * Sets the thread name with pthread_setname_np, which rejects names longer than 15 bytes, hence
 * the cut.
 */
#include "voice/whisper/thread_name.h"

#include <pthread.h>

#include <string>

namespace tolvey::voice {

void name_this_thread(std::string_view name) {
  std::string cut(name.substr(0, 15));
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace tolvey::voice
