#include "voice/dictate/dictation.h"

#include "voice/dictate/sound_settings.h"
#include "voice/model/model_table_file.h"
#include "voice/whisper/speech_engine.h"

namespace tolvey::voice {
namespace {

class RealEngine final : public EngineHandle {
 public:
  explicit RealEngine(SpeechEngine engine) : engine_(std::move(engine)) {}
  void stop() override { engine_.stop(); }
  void cancel() override { engine_.cancel(); }

 private:
  SpeechEngine engine_;
};

}  // namespace

VoiceServices real_services(VoiceServices services) {
  if (!services.audio) services.audio = &system_audio_host();
  if (!services.start) {
    services.start = [audio = services.audio](const std::filesystem::path& model,
                                              std::optional<std::string> microphone, VoiceReporter reporter)
        -> std::variant<std::unique_ptr<EngineHandle>, VoiceStartError> {
      auto started = start_engine(model, std::move(microphone), std::move(reporter), EngineEnv{.audio = audio});
      if (auto* e = std::get_if<VoiceStartError>(&started)) return std::move(*e);
      return std::make_unique<RealEngine>(std::move(std::get<SpeechEngine>(started)));
    };
  }
  if (services.models.empty()) services.models = configured_models();
  if (!services.open_settings) services.open_settings = [] { return open_sound_settings(); };
  return services;
}

SpeechModel chosen_model(std::span<const SpeechModel> table, std::string_view name) {
  if (auto m = model_by_name(name, table)) return *m;
  if (auto m = model_by_name("base.en", table)) return *m;
  return *model_by_name("base.en");  // a table without base.en is a test's own; fall back to the built-in
}

}  // namespace tolvey::voice
