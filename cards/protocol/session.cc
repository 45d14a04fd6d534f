/*
 * Carries out parsed commands against an Engine and turns the engine's reactions into events on a
 * shared sink. Each posted note gets a Responder shared by its callbacks; the first callback to
 * fire sends its event. When the last holder releases the Responder, its destructor sends whatever
 * ending the note still lacks. A CardRegistry of id and sequence pairs, guarded by its mutex,
 * records which post owns each id, so the release of an older note under a reposted id sends
 * nothing. A thread-local PostingContext, set by ContextScope around engine calls, tells that
 * destructor why the note went away.
 */
#include "cards/protocol/session.h"

#include "cards/protocol/thumbnail.h"
#include "common/utf8.h"

namespace cardwick {
namespace {

// Thread-local, so the context reaches only Responders released on the thread that makes the
// engine call.
thread_local PostingContext posting_context;

// Sets the thread's posting context for one engine call and puts the old one
// back afterwards.
class ContextScope {
 public:
  // Scopes nest: each destructor restores the previous context, also when the engine call throws.
  explicit ContextScope(PostingContext ctx) : saved_(posting_context) { posting_context = ctx; }
  ~ContextScope() { posting_context = saved_; }

 private:
  PostingContext saved_;
};

std::string trimmed_clip(std::string_view text, std::size_t n) {
  return clip_chars(tolvey::trim_white_space(text), n);
}

Callback make_callback(std::function<void()> fn) {
  return std::make_shared<const std::function<void()>>(std::move(fn));
}

}  // namespace

// A linear search; post updates an existing entry instead of adding another, so each id appears at
// most once.
std::optional<std::uint64_t> registry_find(const std::vector<CardRegistry::Entry>& entries,
                                           std::string_view id) {
  for (const auto& e : entries)
    if (e.id == id) return e.seq;
  return std::nullopt;
}

void registry_remove(std::vector<CardRegistry::Entry>& entries, std::string_view id) {
  std::erase_if(entries, [id](const CardRegistry::Entry& e) { return e.id == id; });
}

Responder::Responder(std::string id, SharedSink sink, std::shared_ptr<CardRegistry> registry,
                     std::uint64_t seq)
    : id_(std::move(id)), sink_(std::move(sink)), registry_(std::move(registry)), seq_(seq) {}

Responder::~Responder() { registration_drop(); }

void Responder::emit(const Event& event) {
  // The exchange makes emit one-shot: whichever of click, action or dismiss fires first is the
  // only event sent, even across threads.
  if (done_.exchange(true)) return;
  (*sink_)(event);
}

void Responder::registration_drop() noexcept {
  try {
    {
      std::lock_guard lock(registry_->mu);
      const auto seq = registry_find(registry_->entries, id_);
      // A newer post of the same id put its own seq in the entry, so the older note's release
      // neither removes the entry nor sends anything.
      if (!seq || *seq != seq_) return;  // gone, or the id was posted again since
      registry_remove(registry_->entries, id_);
    }
    // The entry is removed even when an event was already sent, so the card leaves the list; only
    // the ending event is skipped.
    if (done_.load()) return;
    const PostingContext ctx = posting_context;
    // A release during front_post of this same seq means the engine did not keep the note, so an
    // error is sent; a release during another post means that post pushed this note out, one
    // during an options change or close means it was closed, and one with kind none counts as a
    // timeout.
    switch (ctx.kind) {
      case PostingContext::Kind::none:
        (*sink_)(DismissEvent{id_, DismissHow::timeout});
        break;
      case PostingContext::Kind::post:
        if (ctx.seq == seq_) {
          (*sink_)(ErrorEvent{"not shown: cards are off or the note is empty", id_, std::nullopt});
        } else {
          (*sink_)(DismissEvent{id_, DismissHow::pushed});
        }
        break;
      case PostingContext::Kind::other:
        (*sink_)(DismissEvent{id_, DismissHow::closed});
        break;
    }
  } catch (...) {
    // An ending must never escape into the engine's release of a note.
  }
}

Session::Session(Engine& engine, Style style, SharedSink sink)
    : engine_(engine),
      style_(std::move(style)),
      sink_(std::move(sink)),
      registry_(std::make_shared<CardRegistry>()) {
  // The engine receives the initial style before any command runs.
  engine_.front_configure(style_);
}

Outcome Session::dispatch(const Command& command) {
  struct Visit {
    Session& s;
    Outcome operator()(const ConfigureCmd& c) { return s.configure(c); }
    Outcome operator()(const OptionsCmd& c) { return s.set_options(c); }
    Outcome operator()(const PostCmd& c) { return s.post(c); }
    Outcome operator()(const CloseCmd& c) { return s.close(c); }
    Outcome operator()(const ListCmd&) { return s.list(); }
    Outcome operator()(const QuitCmd&) { return Outcome{true, true, {}, {}}; }
  };
  return std::visit(Visit{*this}, command);
}

Outcome Session::configure(const ConfigureCmd& cmd) {
  // style_ changes only after apply_configure succeeds, so a refused configure leaves both the
  // session and the engine as they were.
  auto style = apply_configure(cmd, style_);
  if (!style) return Outcome::refusal(style.error());
  style_ = std::move(*style);
  engine_.front_configure(style_);
  return {};
}

Outcome Session::set_options(const OptionsCmd& cmd) {
  auto options = parse_options(cmd, engine_.front_options());
  if (!options) return Outcome::refusal(options.error());
  // Notes the engine releases while options change are reported as closed.
  ContextScope scope({PostingContext::Kind::other, 0});
  engine_.front_set_options(std::move(*options));
  return {};
}

std::vector<NoteButton> collect_actions(const std::vector<ActionCmd>& actions,
                                        const std::string& card_id,
                                        const std::shared_ptr<Responder>& responder) {
  std::vector<NoteButton> buttons;
  // Only the first two actions become buttons; an empty id becomes the button's index, an empty
  // label becomes the id.
  for (std::size_t i = 0; i < actions.size() && i < 2; ++i) {
    std::string id = trimmed_clip(actions[i].id, kActionIdLimit);
    if (id.empty()) id = std::to_string(i);
    std::string label = trimmed_clip(actions[i].label, kActionLabelLimit);
    if (label.empty()) label = clip_chars(id, kActionLabelLimit);
    // Each button's callback holds the Responder, keeping it alive as long as the engine keeps the
    // callback.
    buttons.push_back({std::move(label), make_callback([card_id, id, responder] {
                         responder->emit(ActionEvent{card_id, id});
                       })});
  }
  return buttons;
}

Outcome Session::post(const PostCmd& cmd) {
  std::string id = cmd.id ? trimmed_clip(*cmd.id, kIdLimit) : std::string();
  // Posts without an id get auto-1, auto-2 and so on, counted per session.
  if (id.empty()) id = "auto-" + std::to_string(++auto_count_);
  std::string title = trimmed_clip(cmd.title, kTitleLimit);
  std::string body = trimmed_clip(cmd.body, kBodyLimit);
  if (title.empty() && body.empty()) return Outcome::refusal("post: a title or a body is needed", id);
  const Options options = engine_.front_options();
  if (!options.enabled) return Outcome::refusal("not shown: cards are off (set_options enabled)", id);

  SharedThumbnail thumbnail;
  // A thumbnail that is too long or fails to load only sends an error event; the note is still
  // posted without it.
  if (cmd.thumbnail && !cmd.thumbnail->empty()) {
    if (tolvey::count_chars(*cmd.thumbnail) <= kThumbnailPathLimit) {
      auto loaded = load_thumbnail(*cmd.thumbnail);
      if (loaded) thumbnail = *loaded;
      else (*sink_)(ErrorEvent{loaded.error(), id, std::nullopt});
    } else {
      (*sink_)(ErrorEvent{"thumbnail: path too long", id, std::nullopt});
    }
  }

  const std::uint64_t seq = ++last_seq_;
  auto responder = std::make_shared<Responder>(id, sink_, registry_, seq);
  Note note;
  note.id = id;
  note.title = std::move(title);
  note.body = std::move(body);
  note.buttons = collect_actions(cmd.actions, id, responder);
  if (cmd.clickable.value_or(true)) {
    note.click = make_callback([id, responder] { responder->emit(ClickEvent{id}); });
  }
  note.dismiss = make_callback([id, responder] { responder->emit(DismissEvent{id, DismissHow::user}); });
  note.kind = static_cast<std::uint8_t>(cmd.kind.value_or(Kind::info));
  note.silent = cmd.sound == false;
  note.sticky = cmd.sticky;
  note.timeout = std::chrono::milliseconds(std::min(cmd.timeout_ms.value_or(0), kTimeoutLimitMs));
  note.thumbnail = std::move(thumbnail);
  // With the local owner dropped, the Responder ends exactly when the engine releases the note's
  // last callback.
  responder.reset();  // from here on the note's callbacks alone hold it

  {
    // The note is registered before front_post, so a release during that call finds its own seq; a
    // repost of an id takes over the existing entry.
    std::lock_guard lock(registry_->mu);
    bool found = false;
    for (auto& e : registry_->entries) {
      if (e.id == id) {
        e.seq = seq;
        found = true;
        break;
      }
    }
    if (!found) registry_->entries.push_back({id, seq});
  }

  // Both option changes happen inside the post context, so notes they release count as pushed, or
  // as not shown if the note being posted is the one released.
  const bool confetti_override = cmd.confetti && *cmd.confetti != options.confetti;
  {
    ContextScope scope({PostingContext::Kind::post, seq});
    if (confetti_override) {
      Options with = options;
      with.confetti = *cmd.confetti;
      engine_.front_set_options(std::move(with));
    }
    engine_.front_post(std::move(note));
    if (confetti_override) engine_.front_set_options(options);
  }

  bool stayed;
  {
    std::lock_guard lock(registry_->mu);
    // posted is sent only if this post still owns its entry; if the engine released the note
    // during the call, the Responder has already sent its error and removed the entry.
    stayed = registry_find(registry_->entries, id) == seq;
  }
  if (stayed) (*sink_)(PostedEvent{id});
  return {};
}

Outcome Session::close(const CloseCmd& cmd) {
  // The id is clipped but not trimmed, unlike in post.
  const std::string id = clip_chars(cmd.id, kIdLimit);
  ContextScope scope({PostingContext::Kind::other, 0});
  engine_.front_close(id);
  return {};
}

Outcome Session::list() {
  (*sink_)(CardsEvent{list_card_ids()});
  return {};
}

// The ids are copied under the lock, in the order each id was first registered.
std::vector<std::string> Session::list_card_ids() {
  std::lock_guard lock(registry_->mu);
  std::vector<std::string> ids;
  for (const auto& e : registry_->entries) ids.push_back(e.id);
  return ids;
}

}  // namespace cardwick
