// libpulse, opened on first use. Most runs of the desktop program never
// record; linked at start, the library and the codecs it pulls in cost every
// run about a megabyte.
//
//   const PulseLib* pa = pulse_lib();
//   if (!pa) return AudioError{AudioErrorKind::DeviceNotAvailable, pulse_lib_error()};
//   pa->pa_context_new(...);
//
// Thread-safety: any thread; the library is opened once and never closed.
#pragma once

#include <pulse/pulseaudio.h>

#include <string>

namespace tolvey::voice {

#define TOLVEY_PULSE_FUNCTIONS(X)                                                                     \
  X(pa_channel_map_init_extend) X(pa_context_connect) X(pa_context_disconnect) X(pa_context_errno)   \
  X(pa_context_get_server_info) X(pa_context_get_source_info_by_name)                                \
  X(pa_context_get_source_info_list) X(pa_context_get_state) X(pa_context_new)                       \
  X(pa_context_rttime_new) X(pa_context_set_state_callback) X(pa_context_unref)                      \
  X(pa_operation_cancel) X(pa_operation_get_state) X(pa_operation_unref) X(pa_rtclock_now)           \
  X(pa_sample_spec_valid) X(pa_stream_connect_record) X(pa_stream_cork)        \
  X(pa_stream_disconnect) X(pa_stream_drop) X(pa_stream_get_state) X(pa_stream_new)                  \
  X(pa_stream_peek) X(pa_stream_set_moved_callback) X(pa_stream_set_read_callback)                   \
  X(pa_stream_set_state_callback) X(pa_stream_unref) X(pa_strerror) X(pa_threaded_mainloop_free)     \
  X(pa_threaded_mainloop_get_api) X(pa_threaded_mainloop_lock) X(pa_threaded_mainloop_new)           \
  X(pa_threaded_mainloop_signal) X(pa_threaded_mainloop_start) X(pa_threaded_mainloop_stop)          \
  X(pa_threaded_mainloop_unlock) X(pa_threaded_mainloop_wait) X(pa_usec_to_bytes)

struct PulseLib {
#define TOLVEY_PULSE_MEMBER(name) decltype(&::name) name = nullptr;
  TOLVEY_PULSE_FUNCTIONS(TOLVEY_PULSE_MEMBER)
#undef TOLVEY_PULSE_MEMBER
};

// The library's functions, or null when it cannot be opened (then
// pulse_lib_error() says why).
const PulseLib* pulse_lib();
std::string pulse_lib_error();

// The same table, open for a test to stand a function of its own in front of
// one of the library's: moments that no real server can be timed to, such
// as a server that ends right after a question was sent, or a caller that
// wakes late. Change it only while nothing uses the library. Null as
// pulse_lib() is.
PulseLib* pulse_lib_table();

}  // namespace tolvey::voice
