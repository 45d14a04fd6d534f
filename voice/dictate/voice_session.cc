#include "voice/dictate/voice_session.h"

#include <cmath>

#include "voice/whisper/model_cache.h"

namespace tolvey::voice {
namespace {

// Takes the running session out of the state: any, or the one `which` holds for.
std::unique_ptr<EngineHandle> take_active(Guarded<VoiceState>& voice,
                                          const std::function<bool(const ActiveSession&)>& which = {}) {
  return voice.with([&](VoiceState& v) -> std::unique_ptr<EngineHandle> {
    if (!v.active || (which && !which(*v.active))) return nullptr;
    auto engine = std::move(v.active->engine);
    v.active.reset();
    return engine;
  });
}

std::uint64_t closings_of(const VoiceState& v, std::string_view label) {
  auto it = v.window_closings.find(label);
  return it == v.window_closings.end() ? 0 : it->second;
}

}  // namespace

Result<std::uint32_t> voice_session_run(const DictationHost& host, const std::string& label) {
  if (!host.read_prefs().on) return fail(kVoiceOff);
  // The window that asks is the one open now; a close from here on is its own.
  const VoiceWindow window = host.voice.with([&](VoiceState& v) { return VoiceWindow{label, closings_of(v, label)}; });

  std::lock_guard gate(host.voice_gate);
  // Turning voice input off saves "off" under the gate: read again here, a
  // start that waited for the gate never records with voice input off, and
  // uses the model and microphone as they are now.
  const VoicePrefs prefs = host.read_prefs();
  if (!prefs.on) return fail(kVoiceOff);
  const SpeechModel model = chosen_model(host.services.models, prefs.model);
  const std::filesystem::path file = model_path(host.data_dir, model);
  // Under the gate nothing else starts, ends or closes between these holds.
  if (host.voice.with([](VoiceState& v) { return v.closing; })) return fail(kVoiceClosing);
  // The old session ends normally; its own reporter sends its last events to
  // its own window under its own number.
  if (std::unique_ptr<EngineHandle> previous = take_active(host.voice)) previous->stop();

  const std::uint32_t number = host.voice.with([](VoiceState& v) {
    v.last_session += 1;
    if (v.last_session == 0) v.last_session = 1;
    return v.last_session;
  });

  std::optional<std::string> microphone;
  if (prefs.mic && !prefs.mic->empty()) microphone = prefs.mic;
  auto started = host.services.start(file, std::move(microphone), make_voice_reporter(host.events, label, number));
  if (auto* e = std::get_if<VoiceStartError>(&started)) {
    const std::string code(error_code_name(e->code));
    host.log("voice: could not start (" + code + "): " + e->text);
    return fail(code + ": " + e->text);
  }
  host.voice.with([&](VoiceState& v) { v.active = ActiveSession{number, window, std::move(std::get<0>(started))}; });
  return number;
}

void voice_session_end(const DictationHost& host, std::uint32_t session, bool cancel) {
  std::lock_guard gate(host.voice_gate);
  std::unique_ptr<EngineHandle> engine =
      take_active(host.voice, [&](const ActiveSession& a) { return a.number == session; });
  if (!engine) return;
  if (cancel) {
    engine->cancel();
  } else {
    engine->stop();
  }
}

VoiceWindow voice_window_closing(Guarded<VoiceState>& voice, std::string_view label) {
  return voice.with([&](VoiceState& v) {
    VoiceWindow closed{std::string(label), closings_of(v, label)};
    v.window_closings[closed.label] = closed.closings + 1;
    return closed;
  });
}

void voice_window_closed(const DictationHost& host, const VoiceWindow& window) {
  std::lock_guard gate(host.voice_gate);
  if (auto engine = take_active(host.voice, [&](const ActiveSession& a) { return a.window == window; })) engine->stop();
}

void voice_turn_off(const DictationHost& host, const std::function<void()>& save_off) {
  std::lock_guard gate(host.voice_gate);
  if (auto engine = take_active(host.voice)) engine->cancel();
  save_off();
}

void stop_dictation(const DictationHost& host) {
  host.download_cancel.store(true);
  std::lock_guard gate(host.voice_gate);
  host.voice.with([](VoiceState& v) { v.closing = true; });
  if (std::unique_ptr<EngineHandle> engine = take_active(host.voice)) engine->cancel();
  take_cached_model();
}

Json voice_event_json(std::uint32_t session, const VoiceReport& report) {
  std::string kind, text, code;
  double level = 0.0;
  if (const auto* l = std::get_if<Level>(&report)) {
    kind = "level";
    level = l->level;
  } else if (const auto* p = std::get_if<Partial>(&report)) {
    kind = "partial";
    text = p->text;
  } else if (const auto* f = std::get_if<Final>(&report)) {
    kind = "final";
    text = f->text;
  } else if (const auto* e = std::get_if<Failed>(&report)) {
    kind = "error";
    text = e->text;
    code = error_code_name(e->code);
  } else {
    kind = "ended";
  }
  Json event = Json::object();
  event["session"] = session;
  event["kind"] = kind;
  event["text"] = text;
  event["code"] = code;
  event["level"] = std::isfinite(level) ? Json(level) : Json(nullptr);
  return event;
}

VoiceReporter make_voice_reporter(EventSink& events, std::string label, std::uint32_t session) {
  return [sink = &events, label = std::move(label), session](VoiceReport report) {
    sink->emit_to(label, "tolvey:voice", voice_event_json(session, report));
  };
}

}  // namespace tolvey::voice
