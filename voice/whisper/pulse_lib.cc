/*
 * Opens libpulse with dlopen at most once and fills a PulseLib table by resolving each function
 * that TOLVEY_PULSE_FUNCTIONS names. The first symbol it cannot find stops the fill and records
 * why. The result lives in a function-local static, built on the first call under C++'s
 * thread-safe static initialization and never freed. The accessors hand out the table only when
 * every lookup succeeded.
 */
#include "voice/whisper/pulse_lib.h"

#include <dlfcn.h>

#include <mutex>

namespace tolvey::voice {

namespace {

struct Loaded {
  PulseLib lib;
  bool ok = false;
  std::string error;
};

Loaded load() {
  Loaded out;
  // RTLD_NOW resolves every symbol at open, so a missing dependency fails here rather than at a
  // later call; RTLD_LOCAL keeps libpulse's symbols out of the global namespace.
  void* handle = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    out.error = std::string("the PulseAudio library could not be loaded: ") + (why ? why : "unknown");
    return out;
  }
// Each expansion casts dlsym's result to the exact type of the header's declaration of that name,
// and returns early on null with ok still false.
#define TOLVEY_PULSE_LOAD(name)                                                          \
  out.lib.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));              \
  if (!out.lib.name) {                                                                   \
    out.error = "the PulseAudio library has no " #name;                                  \
    return out;                                                                          \
  }
  TOLVEY_PULSE_FUNCTIONS(TOLVEY_PULSE_LOAD)
#undef TOLVEY_PULSE_LOAD
  out.ok = true;
  return out;
}

// Never destroyed: a thread may call into the library until the process ends.
Loaded& loaded() {
  static Loaded* once = new Loaded(load());
  return *once;
}

}  // namespace

const PulseLib* pulse_lib() { return pulse_lib_table(); }

PulseLib* pulse_lib_table() { return loaded().ok ? &loaded().lib : nullptr; }

std::string pulse_lib_error() { return loaded().error; }

}  // namespace tolvey::voice
