#include "shell/screen.h"

namespace tolvey {

namespace {

Json opt(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

struct ToJson {
  Json operator()(const screens::Loading&) const { return {{"screen", "loading"}}; }
  Json operator()(const screens::Where& s) const {
    return {{"screen", "where"}, {"address", opt(s.address)}, {"error", opt(s.error)}, {"changing", s.changing}};
  }
  Json operator()(const screens::Confirm& s) const {
    return {{"screen", "confirm"}, {"origin", s.origin}, {"name", s.name}, {"path", opt(s.path)}};
  }
  Json operator()(const screens::Takeover& s) const {
    return {{"screen", "takeover"}, {"kind", s.kind}, {"system", s.system}, {"error", opt(s.error)}};
  }
  Json operator()(const screens::Unreachable& s) const {
    return {{"screen", "unreachable"}, {"origin", s.origin}, {"words", s.words}};
  }
  Json operator()(const screens::Update& s) const {
    return {{"screen", "update"}, {"version", s.version}, {"current", s.current}, {"reason", s.reason},
            {"failed", s.failed}};
  }
  Json operator()(const screens::Server&) const { return {{"screen", "server"}}; }
};

}  // namespace

Json screen_json(const Screen& screen) { return std::visit(ToJson{}, screen); }

void ScreenState::set(Screen screen) {
  std::lock_guard lock(mu_);
  screen_ = std::move(screen);
  if (!sink_) return;
  // The local screens poll screen_state; their page answers the poll itself
  // from the record left with it, so an idle screen never wakes the program.
  // Left before the event goes, so a page that asks after the event gets
  // this record.
  const Json record = screen_json(screen_);
  sink_->keep_answer("main", "screen_state", record);
  sink_->emit_all("tolvey:screen", record);
}

Screen ScreenState::current() const {
  std::lock_guard lock(mu_);
  return screen_;
}

}  // namespace tolvey
