#include "voice/dictate/voice_status.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <thread>

#include "platform/tasks.h"
#include "voice/whisper/microphone.h"

namespace tolvey::voice {
namespace {

// One question to the sound server, shared by everyone who waits for it.
struct MicQuestion {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Status> answer;
  bool overdue = false;  // someone already waited the whole limit for it
};

std::mutex questions_mu;
std::map<AudioHost*, std::shared_ptr<MicQuestion>> questions;  // the unanswered ones

std::optional<VoiceErrorCode> error_code_named(const std::string& name) {
  for (VoiceErrorCode c : {VoiceErrorCode::MicDenied, VoiceErrorCode::NoMic, VoiceErrorCode::NoModel,
                           VoiceErrorCode::Unsupported, VoiceErrorCode::Other}) {
    if (error_code_name(c) == name) return c;
  }
  return std::nullopt;
}

}  // namespace

Status default_microphone_within(AudioHost& audio, Millis limit) {
  std::shared_ptr<MicQuestion> q;
  {
    std::lock_guard lock(questions_mu);
    auto& slot = questions[&audio];
    if (!slot) {
      slot = std::make_shared<MicQuestion>();
      std::thread([&audio, q = slot] {
        platform::set_thread_name("tolvey-voice-mic");
        Status answer = default_microphone(audio);
        {
          std::lock_guard lock(questions_mu);
          auto it = questions.find(&audio);
          if (it != questions.end() && it->second == q) questions.erase(it);
        }
        std::lock_guard lock(q->mu);
        q->answer = std::move(answer);
        q->cv.notify_all();
      }).detach();
    }
    q = slot;
  }
  std::unique_lock lock(q->mu);
  // A server that already kept someone waiting is not waited for again until
  // it answers, so the window does not stall on every status.
  if (q->overdue && !q->answer) return fail(kNoAnswerText);
  if (!q->cv.wait_for(lock, limit, [&] { return q->answer.has_value(); })) {
    q->overdue = true;
    return fail(kNoAnswerText);
  }
  return *q->answer;
}

Json current_voice_status(const DictationHost& host) {
  const VoicePrefs prefs = host.read_prefs();
  const SpeechModel model = chosen_model(host.services.models, prefs.model);
  const Status mic = default_microphone_within(*host.services.audio, host.services.mic_query_limit);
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
