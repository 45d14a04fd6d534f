/*
 * Turns each VoiceErrorCode into its short lower-case name.
 */
#include "voice/whisper/voice_report.h"

namespace tolvey::voice {

std::string_view error_code_name(VoiceErrorCode code) {
  switch (code) {
    case VoiceErrorCode::MicDenied: return "mic-denied";
    case VoiceErrorCode::NoMic: return "no-mic";
    case VoiceErrorCode::NoModel: return "no-model";
    case VoiceErrorCode::Unsupported: return "unsupported";
    case VoiceErrorCode::Other: return "other";
  }
  // Reached only for a value outside the five enumerators, such as one cast from an unlisted
  // integer.
  return "other";
}

}  // namespace tolvey::voice
