#include "cards/sound/pulse_player.h"

#include <pulse/pulseaudio.h>

#include <mutex>

namespace cardwick {

struct PulsePlayer::Impl {
  std::string server;
  std::mutex mu;  // one play at a time
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  SharedClip clip;  // the sound being played
  WavData data;

  ~Impl() {
    if (loop) pa_threaded_mainloop_stop(loop);
    drop_stream();
    if (context) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop) pa_threaded_mainloop_free(loop);
  }

  void drop_stream() {
    if (!stream) return;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    if (pa_stream_get_state(stream) != PA_STREAM_TERMINATED) pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
  }

  static void on_context(pa_context*, void* self) {
    pa_threaded_mainloop_signal(static_cast<Impl*>(self)->loop, 0);
  }

  // When the stream can take data: all of it at once, then let it finish.
  static void on_stream(pa_stream* s, void* self) {
    Impl& impl = *static_cast<Impl*>(self);
    if (s != impl.stream || pa_stream_get_state(s) != PA_STREAM_READY || !impl.clip) return;
    const std::uint8_t* bytes = impl.clip->data() + impl.data.offset;
    // A null free callback makes PulseAudio copy the data.
    pa_stream_write(s, bytes, impl.data.length - impl.data.length % 2, nullptr, 0, PA_SEEK_RELATIVE);
    // Once played, the stream lets go of the output (so it can sleep).
    auto drained = [](pa_stream* st, int, void*) { pa_stream_disconnect(st); };
    if (pa_operation* op = pa_stream_drain(s, drained, nullptr)) pa_operation_unref(op);
    impl.clip.reset();
  }

  // Under the loop's lock: true once connected.
  bool connected() {
    if (context) {
      const pa_context_state_t st = pa_context_get_state(context);
      if (st == PA_CONTEXT_READY) return true;
      drop_stream();
      pa_context_disconnect(context);
      pa_context_unref(context);
      context = nullptr;
    }
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "cardwick");
    if (!context) return false;
    pa_context_set_state_callback(context, on_context, this);
    if (pa_context_connect(context, server.empty() ? nullptr : server.c_str(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return false;
    }
    while (true) {
      const pa_context_state_t st = pa_context_get_state(context);
      if (st == PA_CONTEXT_READY) return true;
      if (!PA_CONTEXT_IS_GOOD(st)) return false;
      pa_threaded_mainloop_wait(loop);
    }
  }
};

PulsePlayer::PulsePlayer(std::string server) : impl_(std::make_unique<Impl>()) {
  impl_->server = std::move(server);
}

PulsePlayer::~PulsePlayer() = default;

void PulsePlayer::play(const SharedClip& clip) {
  if (!clip) return;
  const std::optional<WavData> data = find_wav_data(*clip);
  if (!data || data->channels == 0 || data->channels > PA_CHANNELS_MAX || data->rate == 0 ||
      data->rate > PA_RATE_MAX) {
    return;
  }
  std::lock_guard guard(impl_->mu);
  if (!impl_->loop) {
    impl_->loop = pa_threaded_mainloop_new();
    if (!impl_->loop) return;
    pa_threaded_mainloop_set_name(impl_->loop, "toast-sound");
    if (pa_threaded_mainloop_start(impl_->loop) < 0) {
      pa_threaded_mainloop_free(impl_->loop);
      impl_->loop = nullptr;
      return;
    }
  }
  pa_threaded_mainloop_lock(impl_->loop);
  if (impl_->connected()) {
    impl_->drop_stream();  // a new sound stops the one before
    pa_sample_spec spec{PA_SAMPLE_S16LE, data->rate, static_cast<std::uint8_t>(data->channels)};
    impl_->stream = pa_stream_new(impl_->context, "card sound", &spec, nullptr);
    if (impl_->stream) {
      impl_->clip = clip;
      impl_->data = *data;
      pa_stream_set_state_callback(impl_->stream, Impl::on_stream, impl_.get());
      if (pa_stream_connect_playback(impl_->stream, nullptr, nullptr,
                                     static_cast<pa_stream_flags_t>(0), nullptr, nullptr) < 0) {
        impl_->drop_stream();
        impl_->clip.reset();
      }
    }
  }
  pa_threaded_mainloop_unlock(impl_->loop);
}

}  // namespace cardwick
