#include "follow/follow_switch.h"

#include <locale>

#include "common/utf8.h"
#include "follow/launch_plan.h"
#include "stamp/build_stamp.h"

namespace tolvey {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The upper-case form of one character, with the few that become several.
std::string upper(char32_t c) {
  switch (c) {
    case U'ß': return "SS";
    case U'ŉ': return "ʼN";
    case U'ﬀ': return "FF";
    case U'ﬁ': return "FI";
    case U'ﬂ': return "FL";
    case U'ﬃ': return "FFI";
    case U'ﬄ': return "FFL";
    case U'ﬅ': case U'ﬆ': return "ST";
    default: break;
  }
  static const std::locale utf8 = [] {
    try {
      return std::locale("C.UTF-8");
    } catch (const std::runtime_error&) {
      return std::locale::classic();
    }
  }();
  wchar_t wide = static_cast<wchar_t>(c);
  wide = std::use_facet<std::ctype<wchar_t>>(utf8).toupper(wide);
  std::string out;
  append_utf8(out, static_cast<char32_t>(wide));
  return out;
}

}  // namespace

std::string follow_text(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  if (text.empty()) return {};
  std::size_t pos = 0;
  const char32_t first = next_scalar(text, pos);
  std::string out = (first == kReplacement ? std::string(text.substr(0, pos)) : upper(first));
  out.append(text.substr(pos));
  if (!out.ends_with(".") && !out.ends_with("…")) out += ".";
  return out;
}

void publish_follow(const FollowHost& host) { publish_follow_state(*host.store, host.shell); }

void finish_follow(const FollowHost& host, std::optional<std::string> problem) {
  host.store->update([&](FollowMemory& m) {
    m.run_build.reset();
    m.problem = std::move(problem);
  });
  publish_follow(host);
  restart_for_follow(host);
}

void restart_for_follow(const FollowHost& host) {
  const auto keeper = host.keeper ? host.keeper() : std::nullopt;
  if (!keeper) return;
  const HelperState hs = keeper->state();
  if (!hs.build) return;
  const FollowMemory s = host.store->globals();
  const std::optional<std::string> target = s.run_build ? std::optional(s.run_build->build) : s.builtin_build;
  if (!target) return;
  // Never interrupt work; the next state report comes back here.
  if (hs.state == "running" && hs.working != 0 && !hs.older_than_server) return;
  const bool same = same_build(*hs.build, *target);

  bool record_wait = !same;
  if (hs.state == "held") {
    if (same) {
      if (auto newer = newer_server_build(s.server_build, s.builtin_build)) {
        if (hs.detail == format_label(s.builtin_build, *newer, s.problem, s.getting)) return;
      } else if (!hs.detail) {
        return;
      }
    }
  } else if (same) {
    return;
  }
  if (record_wait) {
    const MonoTime now = host.clock->mono();
    if (s.awaited && s.awaited->build == *target && now - s.awaited->since < host.waits.restart_again)
      return;
    host.store->update([&](FollowMemory& m) { m.awaited = AwaitedBuild{*target, now}; });
  }
  if (host.log) host.log("follow: restarting the helper (" + *hs.build + " → " + *target + ")");
  keeper->restart();
}

void check_follow_on_state(const FollowHost& host, const HelperState& hs) {
  bool moved = false;
  host.store->update([&](FollowMemory& m) {
    if (!m.awaited || !hs.build || !same_build(m.awaited->build, *hs.build)) return;
    moved = true;
    m.awaited.reset();
    if (m.server_build && same_build(*m.server_build, *hs.build))
      m.pending_note = "The helper on this PC moved to " + *hs.build + ", the build your server runs.";
  });
  if (moved) publish_follow(host);
  restart_for_follow(host);
}

}  // namespace tolvey
