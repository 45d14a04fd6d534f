// The Linux audio library: PulseAudio's client library, which also reaches
// PipeWire's PulseAudio service. Devices are sources that are not monitors of
// an output; a device's name is the source's description. Each call connects
// to the server afresh; each stream has its own connection and mainloop
// thread, which is the capture thread. Each question to the server (the
// connection, a query, a stream's start) is given up after `answer_limit`.
//
// Thread-safety: as AudioHost.
#pragma once

#include <memory>
#include <string>

#include "common/clock.h"
#include "voice/whisper/capture.h"

namespace tolvey::voice {

// A local server answers within milliseconds; one that takes seconds hangs.
inline constexpr Millis kSoundServerAnswerLimit{3000};

// `server` is a PulseAudio server string (e.g. "unix:/run/user/1000/pulse/native");
// empty means the desktop's own server.
std::unique_ptr<AudioHost> make_pulse_host(std::string server = {}, Millis answer_limit = kSoundServerAnswerLimit);

}  // namespace tolvey::voice
