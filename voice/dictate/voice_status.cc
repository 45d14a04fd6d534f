#include "voice/dictate/voice_status.h"

#include <memory>
#include <vector>

#include "platform/tasks.h"
#include "voice/whisper/microphone.h"

namespace tolvey::voice {
namespace {

std::optional<VoiceErrorCode> error_code_named(const std::string& name) {
  for (VoiceErrorCode c : {VoiceErrorCode::MicDenied, VoiceErrorCode::NoMic, VoiceErrorCode::NoModel,
                           VoiceErrorCode::Unsupported, VoiceErrorCode::Other}) {
    if (error_code_name(c) == name) return c;
  }
  return std::nullopt;
}

}  // namespace

std::shared_ptr<MicWatch> new_mic_watch() { return std::make_shared<MicWatch>(); }

MicWatch::~MicWatch() {
  std::vector<std::thread> askers;
  {
    std::lock_guard lock(mu_);
    for (auto& [audio, host] : hosts_) askers.push_back(std::move(host.asker));
  }
  for (std::thread& t : askers) {
    if (t.joinable()) t.join();
  }
}

Status MicWatch::ask(AudioHost& audio, Millis limit) {
  std::unique_lock lock(mu_);
  Host& h = hosts_[&audio];
  if (!h.asking) {
    // The last asker has handed over its answer and only returns now.
    if (h.asker.joinable()) h.asker.join();
    h.asking = true;
    // A server that left the last question unanswered, or answered it only
    // after the limit, is asked again but not waited for: its answer serves
    // the callers after it.
    const MonoTime now = std::chrono::steady_clock::now();
    h.wait_until = h.silent ? now : now + limit;
    h.asker = std::thread([this, &audio, &h, due = now + limit] {
      platform::set_thread_name("tolvey-voice-mic");
      Status answer = default_microphone(audio);
      const bool late = std::chrono::steady_clock::now() > due;
      std::lock_guard lock(mu_);
      h.silent = late || (!answer && answer.error() == kNoAnswerText);
      h.answer = std::move(answer);
      h.asking = false;
      ++h.answers;
      answered_.notify_all();
    });
  }
  const std::uint64_t seen = h.answers;
  const MonoTime until = h.wait_until;
  if (!answered_.wait_until(lock, until, [&] { return h.answers != seen; })) return fail(kNoAnswerText);
  return *h.answer;
}

Json current_voice_status(const DictationHost& host) {
  const VoicePrefs prefs = host.read_prefs();
  const SpeechModel model = chosen_model(host.services.models, prefs.model);
  const Status mic = host.services.mic_watch->ask(*host.services.audio, host.services.mic_query_limit);
  const bool present = model_present(host.data_dir, model);

  std::string state = "ready", reason, fix;
  if (!mic) {
    state = "denied";
    reason = mic.error();
    fix = error_code_name(VoiceErrorCode::MicDenied);
  } else if (!present) {
    state = "needs-model";
    reason = "Voice input needs a one-time download of the speech model (" + std::to_string(model.size / 1000000) +
             " MB).";
  }

  Json settings = Json::object();
  settings["on"] = prefs.on;
  settings["key"] = prefs.key;
  settings["mode"] = prefs.mode;
  settings["model"] = std::string(model.name);
  settings["mic"] = prefs.mic ? Json(*prefs.mic) : Json(nullptr);

  Json models = Json::array();
  for (const SpeechModel& m : host.services.models) {
    Json entry = Json::object();
    entry["id"] = std::string(m.name);
    entry["bytes"] = m.size;
    entry["ready"] = model_present(host.data_dir, m);
    models.push_back(std::move(entry));
  }

  const auto downloading = host.voice.with([](VoiceState& v) { return v.downloading; });

  Json status = Json::object();
  status["state"] = state;
  status["reason"] = reason;
  status["fix"] = fix;
  status["micAsk"] = false;
  status["settings"] = std::move(settings);
  status["models"] = std::move(models);
  status["downloading"] = downloading ? Json(*downloading) : Json(nullptr);
  return status;
}

Result<Json> voice_open_settings(const DictationHost& host, const std::string& code) {
  const auto c = error_code_named(code);
  if (!c) return fail("Not a voice error.");
  if (*c != VoiceErrorCode::MicDenied && *c != VoiceErrorCode::NoMic) return fail("no settings page for this");
  Status opened = host.services.open_settings();
  if (!opened) return std::move(opened).take_error();
  return Json(nullptr);
}

}  // namespace tolvey::voice
