#include "voice/whisper/capture_pulse.h"

#include "voice/whisper/pulse_lib.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace tolvey::voice {
namespace {

// Capture buffers of about 20 ms: small enough for the utterance loop's 30 ms
// pass. PulseAudio's own default for recording is far longer.
constexpr pa_usec_t kFragmentUsec = 20'000;

// Only reached through a Connection, which exists once the library is open.
const PulseLib& lib() { return *pulse_lib(); }

AudioErrorKind kind_of(int pa_error) {
  switch (pa_error) {
    case PA_ERR_ACCESS: return AudioErrorKind::PermissionDenied;
    case PA_ERR_BUSY: return AudioErrorKind::DeviceBusy;
    case PA_ERR_NOENTITY:
    case PA_ERR_KILLED:
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_NODATA: return AudioErrorKind::DeviceNotAvailable;
    default: return AudioErrorKind::Other;
  }
}

AudioError error_of(int pa_error) { return AudioError{kind_of(pa_error), lib().pa_strerror(pa_error)}; }

AudioError no_answer() { return AudioError{AudioErrorKind::NoAnswer, "the sound server did not answer in time"}; }

// The format asked of the server, which converts from the source's own: s16
// for a source of 16 bits or fewer, 32-bit floats for any wider one, so no
// microphone is refused for the format it works in.
SampleFormat requested_format(pa_sample_format_t f) {
  switch (f) {
    case PA_SAMPLE_U8:
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW:
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE: return SampleFormat::I16;
    default: return SampleFormat::F32;
  }
}

// One connection to the server with its own mainloop thread. Every call into
// the context happens under the mainloop's lock. No wait for the server lasts
// longer than the connection's limit: libpulse's own (about 30 s) would hold
// a start, and with it a quit, for that long on a server that hangs.
class Connection {
 public:
  static AudioResult<std::unique_ptr<Connection>> open(const std::string& server, Millis limit) {
    if (!pulse_lib()) return AudioError{AudioErrorKind::DeviceNotAvailable, pulse_lib_error()};
    std::unique_ptr<Connection> c(new Connection());
    c->limit_ = static_cast<pa_usec_t>(std::max<Millis::rep>(limit.count(), 0)) * PA_USEC_PER_MSEC;
    c->loop_ = lib().pa_threaded_mainloop_new();
    if (!c->loop_) return AudioError{AudioErrorKind::Other, "cannot create a mainloop"};
    c->api_ = lib().pa_threaded_mainloop_get_api(c->loop_);
    c->ctx_ = lib().pa_context_new(c->api_, "Tolvey");
    if (!c->ctx_) return AudioError{AudioErrorKind::Other, "cannot create a context"};
    lib().pa_context_set_state_callback(c->ctx_, &Connection::on_state, c.get());
    if (lib().pa_context_connect(c->ctx_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return error_of(lib().pa_context_errno(c->ctx_));
    }
    if (lib().pa_threaded_mainloop_start(c->loop_) < 0) return AudioError{AudioErrorKind::Other, "cannot start a mainloop"};
    c->started_ = true;
    Lock lock(*c);
    Exchange answer_within_limit(*c);
    for (;;) {
      pa_context_state_t s = lib().pa_context_get_state(c->ctx_);
      if (s == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(s)) return error_of(lib().pa_context_errno(c->ctx_));
      if (!c->wait()) return no_answer();
    }
    return c;
  }

  ~Connection() {
    if (ctx_) {
      if (started_) lib().pa_threaded_mainloop_lock(loop_);
      disarm();
      lib().pa_context_set_state_callback(ctx_, nullptr, nullptr);
      lib().pa_context_disconnect(ctx_);
      lib().pa_context_unref(ctx_);
      if (started_) lib().pa_threaded_mainloop_unlock(loop_);
    }
    if (loop_) {
      if (started_) lib().pa_threaded_mainloop_stop(loop_);
      lib().pa_threaded_mainloop_free(loop_);
    }
  }

  class Lock {
   public:
    explicit Lock(Connection& c) : c_(c) { lib().pa_threaded_mainloop_lock(c_.loop_); }
    ~Lock() { lib().pa_threaded_mainloop_unlock(c_.loop_); }

   private:
    Connection& c_;
  };

  // One question and its answer (lock held): the waits inside it end,
  // failing, once the limit has passed since it began.
  class Exchange {
   public:
    explicit Exchange(Connection& c) : c_(c) { c_.arm(); }
    ~Exchange() { c_.disarm(); }

   private:
    Connection& c_;
  };

  pa_context* ctx() { return ctx_; }
  pa_threaded_mainloop* loop() { return loop_; }
  // Waits (lock held, inside an Exchange) for the mainloop's next signal;
  // false, without waiting, once the exchange has run out of time. An answer
  // and the end of the time can come in one wake-up: callers look at what
  // they wait for before they call this again.
  bool wait() {
    if (timed_out_) return false;
    lib().pa_threaded_mainloop_wait(loop_);
    return true;
  }
  void signal() { lib().pa_threaded_mainloop_signal(loop_, 0); }

  // Waits (lock held) until `op` is done: nothing, or why it failed. An
  // operation given up on is cancelled, so its callback never runs.
  std::optional<AudioError> finish(pa_operation* op) {
    if (!op) return error_of(lib().pa_context_errno(ctx_));
    Exchange answer_within_limit(*this);
    pa_operation_state_t state;
    while ((state = lib().pa_operation_get_state(op)) == PA_OPERATION_RUNNING) {
      if (!wait()) {
        lib().pa_operation_cancel(op);
        lib().pa_operation_unref(op);
        return no_answer();
      }
    }
    lib().pa_operation_unref(op);
    // libpulse cancels what is still asked when the connection ends: the
    // server went away without an answer, which is no empty answer.
    if (state == PA_OPERATION_CANCELLED) {
      return AudioError{AudioErrorKind::NoAnswer, "the sound server ended before it answered"};
    }
    return std::nullopt;
  }

  // Called on the mainloop thread when the context's state changes.
  std::function<void(pa_context_state_t)> on_change;

 private:
  Connection() = default;
  static void on_state(pa_context* ctx, void* self) {
    auto* c = static_cast<Connection*>(self);
    if (c->on_change) c->on_change(lib().pa_context_get_state(ctx));
    c->signal();
  }
  // Runs on the mainloop thread, with its lock held.
  static void on_time_up(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* c = static_cast<Connection*>(self);
    c->timed_out_ = true;
    c->signal();
  }

  void arm() {
    disarm();
    timed_out_ = false;
    timer_ = lib().pa_context_rttime_new(ctx_, lib().pa_rtclock_now() + limit_, &Connection::on_time_up, this);
  }
  void disarm() {
    if (timer_) api_->time_free(timer_);
    timer_ = nullptr;
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_mainloop_api* api_ = nullptr;
  pa_context* ctx_ = nullptr;
  bool started_ = false;
  pa_usec_t limit_ = 0;
  pa_time_event* timer_ = nullptr;  // set while an exchange runs
  bool timed_out_ = false;
};

struct SourceInfo {
  std::string name;
  std::string description;
  pa_sample_spec spec{};
  bool monitor = false;
};

struct SourceQuery {
  Connection* conn;
  std::vector<SourceInfo> found;
  bool failed = false;

  static void on_source(pa_context*, const pa_source_info* info, int eol, void* self) {
    auto* q = static_cast<SourceQuery*>(self);
    if (eol < 0) q->failed = true;
    if (eol == 0 && info) {
      q->found.push_back(SourceInfo{info->name ? info->name : "", info->description ? info->description : "",
                                    info->sample_spec, info->monitor_of_sink != PA_INVALID_INDEX});
    }
    q->conn->signal();
  }
};

AudioResult<std::vector<SourceInfo>> all_sources(Connection& c) {
  SourceQuery q{&c, {}, false};
  Connection::Lock lock(c);
  if (auto e = c.finish(lib().pa_context_get_source_info_list(c.ctx(), &SourceQuery::on_source, &q))) return *e;
  if (q.failed) return error_of(lib().pa_context_errno(c.ctx()));
  return q.found;
}

// The source, or none when the server knows no source of that name.
AudioResult<std::optional<SourceInfo>> source_named(Connection& c, const std::string& name) {
  SourceQuery q{&c, {}, false};
  Connection::Lock lock(c);
  if (auto e = c.finish(lib().pa_context_get_source_info_by_name(c.ctx(), name.c_str(), &SourceQuery::on_source, &q))) {
    return *e;
  }
  if (q.found.empty()) return std::optional<SourceInfo>();
  return std::optional<SourceInfo>(q.found.front());
}

AudioResult<std::optional<std::string>> default_source_name(Connection& c) {
  struct Query {
    Connection* conn;
    std::optional<std::string> name;
    static void on_info(pa_context*, const pa_server_info* info, void* self) {
      auto* q = static_cast<Query*>(self);
      if (info && info->default_source_name && *info->default_source_name) q->name = info->default_source_name;
      q->conn->signal();
    }
  } q{&c, std::nullopt};
  Connection::Lock lock(c);
  if (auto e = c.finish(lib().pa_context_get_server_info(c.ctx(), &Query::on_info, &q))) return *e;
  return q.name;
}

class PulseStream final : public InputStream {
 public:
  PulseStream(std::unique_ptr<Connection> conn, SampleFormat format, DataCallback on_data, ErrorCallback on_error)
      : conn_(std::move(conn)), format_(format), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

  ~PulseStream() override {
    {
      Connection::Lock lock(*conn_);
      conn_->on_change = nullptr;
      if (stream_) {
        lib().pa_stream_set_state_callback(stream_, nullptr, nullptr);
        lib().pa_stream_set_read_callback(stream_, nullptr, nullptr);
        lib().pa_stream_set_moved_callback(stream_, nullptr, nullptr);
        lib().pa_stream_disconnect(stream_);
        lib().pa_stream_unref(stream_);
      }
    }
    conn_.reset();  // stops the mainloop thread: no callback runs after this
  }

  // Creates the stream, corked, and waits until the server accepted it.
  std::optional<AudioError> connect(const std::string& source, const pa_sample_spec& spec) {
    Connection::Lock lock(*conn_);
    pa_channel_map map;
    lib().pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    stream_ = lib().pa_stream_new(conn_->ctx(), "Dictation", &spec, &map);
    if (!stream_) return error_of(lib().pa_context_errno(conn_->ctx()));
    lib().pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
    lib().pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
    lib().pa_stream_set_moved_callback(stream_, &PulseStream::on_moved, this);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(lib().pa_usec_to_bytes(kFragmentUsec, &spec));
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (lib().pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) {
      return error_of(lib().pa_context_errno(conn_->ctx()));
    }
    Connection::Exchange answer_within_limit(*conn_);
    for (;;) {
      pa_stream_state_t s = lib().pa_stream_get_state(stream_);
      if (s == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(s)) return error_of(lib().pa_context_errno(conn_->ctx()));
      if (!conn_->wait()) return no_answer();
    }
    conn_->on_change = [this](pa_context_state_t s) {
      if (!PA_CONTEXT_IS_GOOD(s)) report(error_of(lib().pa_context_errno(conn_->ctx())));
    };
    ready_ = true;
    return std::nullopt;
  }

  std::optional<AudioError> start() override {
    Connection::Lock lock(*conn_);
    struct Done {
      Connection* conn;
      int ok = 0;
      static void on_done(pa_stream*, int success, void* self) {
        auto* d = static_cast<Done*>(self);
        d->ok = success;
        d->conn->signal();
      }
    } done{conn_.get()};
    if (auto e = conn_->finish(lib().pa_stream_cork(stream_, 0, &Done::on_done, &done))) return e;
    if (!done.ok) return error_of(lib().pa_context_errno(conn_->ctx()));
    return std::nullopt;
  }

 private:
  void report(const AudioError& e) {
    if (ready_ && on_error_) on_error_(e);
  }

  static void on_state(pa_stream* s, void* self) {
    auto* p = static_cast<PulseStream*>(self);
    if (!PA_STREAM_IS_GOOD(lib().pa_stream_get_state(s))) p->report(error_of(lib().pa_context_errno(p->conn_->ctx())));
    p->conn_->signal();
  }

  static void on_moved(pa_stream*, void* self) {
    static_cast<PulseStream*>(self)->report(AudioError{AudioErrorKind::RouteChanged, "the stream moved to another device"});
  }

  static void on_read(pa_stream* s, size_t, void* self) {
    auto* p = static_cast<PulseStream*>(self);
    const size_t width = p->format_ == SampleFormat::F32 ? 4 : 2;
    for (;;) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (lib().pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
      if (data) p->on_data_(InputBuffer{p->format_, data, bytes / width});  // a hole (no data) is skipped
      lib().pa_stream_drop(s);
    }
  }

  std::unique_ptr<Connection> conn_;
  SampleFormat format_;
  DataCallback on_data_;
  ErrorCallback on_error_;
  pa_stream* stream_ = nullptr;
  bool ready_ = false;
};

class PulseHost final : public AudioHost {
 public:
  PulseHost(std::string server, Millis limit) : server_(std::move(server)), limit_(limit) {}

  AudioResult<std::vector<AudioDevice>> input_devices() override {
    auto conn = Connection::open(server_, limit_);
    if (auto* e = std::get_if<AudioError>(&conn)) return *e;
    AudioResult<std::vector<SourceInfo>> sources = all_sources(*std::get<0>(conn));
    if (auto* e = std::get_if<AudioError>(&sources)) return *e;
    std::vector<AudioDevice> devices;
    for (SourceInfo& s : std::get<std::vector<SourceInfo>>(sources)) {
      if (!s.monitor) devices.push_back(AudioDevice{std::move(s.name), std::move(s.description)});
    }
    return devices;
  }

  AudioResult<std::optional<AudioDevice>> default_input() override {
    auto conn = Connection::open(server_, limit_);
    if (auto* e = std::get_if<AudioError>(&conn)) return *e;
    Connection& c = *std::get<0>(conn);
    AudioResult<std::optional<std::string>> name = default_source_name(c);
    if (auto* e = std::get_if<AudioError>(&name)) return *e;
    if (!std::get<std::optional<std::string>>(name)) return std::optional<AudioDevice>();
    AudioResult<std::optional<SourceInfo>> found = source_named(c, *std::get<std::optional<std::string>>(name));
    if (auto* e = std::get_if<AudioError>(&found)) return *e;
    std::optional<SourceInfo>& s = std::get<std::optional<SourceInfo>>(found);
    // With no microphone PulseAudio names an output's monitor as the default
    // source; that is no microphone.
    if (!s || s->monitor) return std::optional<AudioDevice>();
    return std::optional<AudioDevice>(AudioDevice{std::move(s->name), std::move(s->description)});
  }

  AudioResult<InputConfig> default_input_config(const AudioDevice& device) override {
    auto conn = Connection::open(server_, limit_);
    if (auto* e = std::get_if<AudioError>(&conn)) return *e;
    AudioResult<std::optional<SourceInfo>> found = source_named(*std::get<0>(conn), device.id);
    if (auto* e = std::get_if<AudioError>(&found)) return *e;
    const std::optional<SourceInfo>& s = std::get<std::optional<SourceInfo>>(found);
    if (!s) return error_of(PA_ERR_NOENTITY);
    return InputConfig{s->spec.channels, s->spec.rate, requested_format(s->spec.format)};
  }

  AudioResult<std::unique_ptr<InputStream>> build_input_stream(const AudioDevice& device, const InputConfig& config,
                                                               DataCallback on_data, ErrorCallback on_error) override {
    pa_sample_spec spec{};
    switch (config.format) {
      case SampleFormat::I16: spec.format = PA_SAMPLE_S16NE; break;
      case SampleFormat::F32: spec.format = PA_SAMPLE_FLOAT32NE; break;
      default: return AudioError{AudioErrorKind::Other, "PulseAudio cannot deliver this sample format"};
    }
    spec.rate = config.sample_rate;
    spec.channels = static_cast<uint8_t>(config.channels);
    if (!lib().pa_sample_spec_valid(&spec)) return error_of(PA_ERR_INVALID);
    auto conn = Connection::open(server_, limit_);
    if (auto* e = std::get_if<AudioError>(&conn)) return *e;
    auto stream = std::make_unique<PulseStream>(std::move(std::get<0>(conn)), config.format, std::move(on_data),
                                                std::move(on_error));
    if (std::optional<AudioError> e = stream->connect(device.id, spec)) return *e;
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  std::string server_;
  Millis limit_;
};

}  // namespace

std::unique_ptr<AudioHost> make_pulse_host(std::string server, Millis answer_limit) {
  return std::make_unique<PulseHost>(std::move(server), answer_limit);
}

AudioHost& system_audio_host() {
  static AudioHost* host = make_pulse_host().release();  // lives as long as the process
  return *host;
}

}  // namespace tolvey::voice
