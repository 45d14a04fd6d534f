#include "cards/sound/pulse_player.h"

#include <pulse/pulseaudio.h>

#include <mutex>
#include <utility>

namespace cardwick {

// Everything that talks to the sound server runs on the loop's own thread:
// play only leaves the clip there and returns. A server that accepts the
// connection and then never answers holds up nothing but that clip, which
// a newer one replaces and a failed connection drops.
struct PulsePlayer::Impl {
  std::string server;
  std::mutex mu;  // creating the loop
  pa_threaded_mainloop* loop = nullptr;
  // Under the loop's lock from here on.
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  struct Sound {
    SharedClip clip;
    WavData data;
  };
  Sound playing;  // the sound being started
  Sound next;     // the sound waiting for the connection

  ~Impl() {
    if (loop) pa_threaded_mainloop_stop(loop);
    drop_stream();
    drop_context();
    if (loop) pa_threaded_mainloop_free(loop);
  }

  void drop_stream() {
    if (!stream) return;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    if (pa_stream_get_state(stream) != PA_STREAM_TERMINATED) pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
    playing.clip.reset();
  }

  void drop_context() {
    if (!context) return;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
  }

  // On the loop's thread: plays the waiting sound when connected, connects
  // when there is no usable connection, and otherwise lets the connection
  // finish (on_context plays it then).
  static void run(pa_mainloop_api*, void* self) {
    Impl& impl = *static_cast<Impl*>(self);
    const pa_context_state_t st =
        impl.context ? pa_context_get_state(impl.context) : PA_CONTEXT_TERMINATED;
    if (st == PA_CONTEXT_READY) impl.start_next();
    else if (!PA_CONTEXT_IS_GOOD(st)) impl.connect();
  }

  void connect() {
    drop_stream();
    drop_context();
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "cardwick");
    if (!context) {
      next = {};
      return;
    }
    pa_context_set_state_callback(context, on_context, this);
    if (pa_context_connect(context, server.empty() ? nullptr : server.c_str(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      drop_context();
      next = {};
    }
  }

  static void on_context(pa_context* c, void* self) {
    Impl& impl = *static_cast<Impl*>(self);
    if (c != impl.context) return;
    const pa_context_state_t st = pa_context_get_state(c);
    if (st == PA_CONTEXT_READY) impl.start_next();
    else if (!PA_CONTEXT_IS_GOOD(st)) impl.next = {};  // no server: the sound is dropped
  }

  void start_next() {
    if (!next.clip) return;
    drop_stream();  // a new sound stops the one before
    playing = std::exchange(next, {});
    pa_sample_spec spec{PA_SAMPLE_S16LE, playing.data.rate, static_cast<std::uint8_t>(playing.data.channels)};
    stream = pa_stream_new(context, "card sound", &spec, nullptr);
    if (!stream) {
      playing = {};
      return;
    }
    pa_stream_set_state_callback(stream, on_stream, this);
    if (pa_stream_connect_playback(stream, nullptr, nullptr, static_cast<pa_stream_flags_t>(0),
                                   nullptr, nullptr) < 0) {
      drop_stream();
    }
  }

  // When the stream can take data: all of it at once, then let it finish.
  static void on_stream(pa_stream* s, void* self) {
    Impl& impl = *static_cast<Impl*>(self);
    if (s != impl.stream || pa_stream_get_state(s) != PA_STREAM_READY || !impl.playing.clip) return;
    const std::uint8_t* bytes = impl.playing.clip->data() + impl.playing.data.offset;
    // A null free callback makes PulseAudio copy the data.
    pa_stream_write(s, bytes, impl.playing.data.length - impl.playing.data.length % 2, nullptr, 0, PA_SEEK_RELATIVE);
    // Once played, the stream lets go of the output (so it can sleep).
    auto drained = [](pa_stream* st, int, void*) { pa_stream_disconnect(st); };
    if (pa_operation* op = pa_stream_drain(s, drained, nullptr)) pa_operation_unref(op);
    impl.playing.clip.reset();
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
  impl_->next = {clip, *data};  // replaces a sound still waiting for the connection
  pa_mainloop_api_once(pa_threaded_mainloop_get_api(impl_->loop), Impl::run, impl_.get());
  pa_threaded_mainloop_unlock(impl_->loop);
}

}  // namespace cardwick
