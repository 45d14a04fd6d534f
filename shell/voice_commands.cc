#include "shell/voice_commands.h"

#include "shell/prefs.h"
#include "shell/reach.h"
#include "voice/dictate/voice_download.h"
#include "voice/dictate/voice_session.h"
#include "voice/dictate/voice_settings.h"
#include "voice/dictate/voice_status.h"

namespace tolvey {

voice::DictationHost dictation_host(AppState& s) {
  return voice::DictationHost{
      .voice_gate = s.voice_gate,
      .voice = s.voice,
      .download_cancel = s.download_cancel,
      .read_prefs = [path = s.prefs_path] { return load_prefs(path).voice; },
      .change_prefs =
          [path = s.prefs_path](const std::function<void(VoicePrefs&)>& change) {
            update_prefs(path, [&](Prefs& p) { change(p.voice); });
          },
      .data_dir = s.data_dir,
      .app_version = s.app_version,
      .events = s.events,
      .log = [&s](std::string_view text) { s.log(text); },
      .note_problem = [&s](std::string_view what, std::string_view where,
                           std::string_view detail) { s.note_problem(what, where, detail); },
      .services = voice::real_services(s.voice_services),
  };
}

Result<Json> cmd_voice_start(AppState& s, platform::Call& call) {
  const std::string& label = call.origin.label;
  auto n = voice::voice_session_run(dictation_host(s), label);
  if (!n) return std::move(n).take_error();
  // The window closed while the start ran: nothing would hear this session.
  if (!s.app.window(label)) voice::voice_session_end(dictation_host(s), *n, false);
  return Json(*n);
}

Result<Json> cmd_voice_stop(AppState& s, platform::Call& call) {
  auto session = platform::arg_u32(call, "session");
  if (!session) return std::move(session).take_error();
  voice::voice_session_end(dictation_host(s), *session, false);
  return Json(nullptr);
}

Result<Json> cmd_voice_cancel(AppState& s, platform::Call& call) {
  auto session = platform::arg_u32(call, "session");
  if (!session) return std::move(session).take_error();
  voice::voice_session_end(dictation_host(s), *session, true);
  return Json(nullptr);
}

Result<Json> cmd_voice_set(AppState& s, platform::Call& call) {
  voice::VoiceChanges changes;
  auto on = platform::arg_opt_bool(call, "on");
  if (!on) return std::move(on).take_error();
  changes.on = *on;
  for (auto [key, slot] : {std::pair{"key", &changes.key}, {"mode", &changes.mode}, {"model", &changes.model}}) {
    auto text = platform::arg_opt_text(call, key);
    if (!text) return std::move(text).take_error();
    *slot = *text;
  }
  auto mic = platform::arg_opt_text(call, "mic");
  if (!mic) return std::move(mic).take_error();
  if (*mic) changes.mic = *mic;
  return voice::voice_set(dictation_host(s), changes);
}

Result<Json> cmd_voice_microphones(AppState& s, platform::Call&) {
  return voice::voice_microphones(dictation_host(s));
}

Result<Json> cmd_voice_status(AppState& s, platform::Call&) { return voice::current_voice_status(dictation_host(s)); }

Result<Json> cmd_voice_open_settings(AppState& s, platform::Call& call) {
  auto code = platform::arg_text(call, "code");
  if (!code) return std::move(code).take_error();
  return voice::voice_open_settings(dictation_host(s), *code);
}

Result<Json> cmd_voice_download_cancel(AppState& s, platform::Call&) {
  s.download_cancel.store(true);
  return Json(nullptr);
}

Result<Json> cmd_voice_download(AppState& s, platform::Call& call) {
  auto model = platform::arg_text(call, "model");
  if (!model) return std::move(model).take_error();
  return voice::voice_download(dictation_host(s), *model);
}

void stop_dictation(AppState& s) { voice::stop_dictation(dictation_host(s)); }

void end_window_dictation(AppState& s, const std::string& label) {
  // Marked closed now: a window opened again under the label before the
  // ending below runs is another window, and its session runs on.
  voice::VoiceWindow closed = voice::voice_window_closing(s.voice, label);
  s.app.tasks().spawn_blocking([ref = s.shared_from_this(), closed = std::move(closed)] {
    voice::voice_window_closed(dictation_host(*ref), closed);
  });
}

}  // namespace tolvey
