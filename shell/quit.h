// The quit sequence: it runs once, whoever asks first, saves the window
// frames, stops the helper, an unpack of a helper archive and dictation, and
// ends the event loop with 0.
//
// Thread-safety: any thread; the steps run on the thread that won.
#pragma once

#include "platform/app.h"
#include "shell/app_state.h"

namespace tolvey {

// Runs the quit sequence unless one already began.
void quit_app_now(AppState& state);
// The quit question's answer: "Quit" (or a plain yes/OK) confirms.
void quit_dialog_answer(AppState& state, const std::optional<std::string>& button);
// The run loop's exit events. `state` is null before set-up registered it.
void run_event(AppState* state, platform::RunEvent& event);

}  // namespace tolvey
