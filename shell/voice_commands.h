// The nine dictation commands of the server's page, over the app state: the
// dispatch has read their arguments and checked their caller; these build
// the dictation host from the app state and call voice/dictate.
//
// Thread-safety: as the dispatch runs them: voice_open_settings and
// voice_download_cancel on the main thread, the others on the blocking pool
// (voice_status too: it may wait on the sound server).
#pragma once

#include "common/json.h"
#include "common/result.h"
#include "platform/channel.h"
#include "shell/app_state.h"
#include "voice/dictate/dictation.h"

namespace tolvey {

// The app state as dictation sees it, with the real services for any the
// state leaves empty.
voice::DictationHost dictation_host(AppState& state);

Result<Json> cmd_voice_start(AppState& state, platform::Call& call);
Result<Json> cmd_voice_stop(AppState& state, platform::Call& call);
Result<Json> cmd_voice_cancel(AppState& state, platform::Call& call);
Result<Json> cmd_voice_set(AppState& state, platform::Call& call);
Result<Json> cmd_voice_microphones(AppState& state, platform::Call& call);
Result<Json> cmd_voice_status(AppState& state, platform::Call& call);
Result<Json> cmd_voice_open_settings(AppState& state, platform::Call& call);
Result<Json> cmd_voice_download_cancel(AppState& state, platform::Call& call);
Result<Json> cmd_voice_download(AppState& state, platform::Call& call);

// The window `label` is gone: the dictation session it started ends as
// voice_stop would, on the blocking pool (the last transcription may take a
// while). Called by the window's close handling.
void end_window_dictation(AppState& state, const std::string& label);

}  // namespace tolvey
