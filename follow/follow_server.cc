#include "follow/follow_server.h"

#include <string_view>

#include "follow/follow_switch.h"
#include "follow/minisign.h"
#include "stamp/build_stamp.h"

namespace tolvey {
namespace {

// The fetch, check and unpack of an offer's archive: the new build, or the
// message as it was produced (before follow_text).
Result<HelperBuild> fetch_check_unpack(const FollowHost& host, const std::string& server_address,
                              const HelperOffer& offer, const HelperFile& file,
                              const std::optional<std::filesystem::path>& card_program) {
  auto url = follow_message(server_address, file.url);
  if (!url) return std::move(url).take_error();
  auto body = fetch_archive(url->href(), host.fetch);
  if (!body) return std::move(body).take_error();
  if (Status s = check_signature(*body, file.signature, host.update_key); !s) return std::move(s).take_error();
  return unpack_helper(host.home, *body, offer.build, card_program, host.unpack, host.unpack_stop);
}

// No failure escapes a follow, not even running out of memory for a large
// archive: it becomes the follow's problem like any other.
Result<HelperBuild> get_build(const FollowHost& host, const std::string& server_address,
                              const HelperOffer& offer, const HelperFile& file,
                              const std::optional<std::filesystem::path>& card_program) {
  try {
    return fetch_check_unpack(host, server_address, offer, file, card_program);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// "%2e", "%2f" or "%5c" in any case: a server that decodes the path before it
// resolves dot segments would read them as a dot, a slash or a backslash.
bool encodes_dot_or_separator(std::string_view path) {
  for (std::size_t at = path.find('%'); at != std::string_view::npos && at + 2 < path.size();
       at = path.find('%', at + 1)) {
    const char high = path[at + 1], low = static_cast<char>(path[at + 2] | 0x20);
    if ((high == '2' && (low == 'e' || low == 'f')) || (high == '5' && low == 'c')) return true;
  }
  return false;
}

}  // namespace

std::mutex& follow_gate() {
  static std::mutex gate;
  return gate;
}

std::string no_signed_helper_text(const std::optional<std::string>& problem) {
  return problem ? *problem : "it offers no signed helper for this system.";
}

Result<Url> follow_message(const std::string& server_address, const std::string& path) {
  const auto outside = [&] {
    return fail("the server names its helper at " + path + ", which is not in its own /app/ folder.");
  };
  const bool inside = path.size() >= 5 && path.starts_with("/app/") &&
                      path.find("..") == std::string::npos &&
                      path.find('\\') == std::string::npos &&
                      path.find("//") == std::string::npos && path.size() <= 299 &&
                      !encodes_dot_or_separator(path);
  if (!inside) return outside();
  auto base = parse_url(server_address);
  if (!base) return fail("invalid URL: " + server_address);
  auto url = parse_url(path, &*base);
  if (!url) return fail("invalid URL: " + path);
  // The parser reads "%2e%2e" and ".%2E" as "..": judge where the text lands.
  if (!url->pathname().starts_with("/app/")) return outside();
  return *url;
}

void follow_server_helper(const FollowHost& host, const ServerFile& file) {
  std::lock_guard gate(follow_gate());
  FollowStore& store = *host.store;
  const std::optional<HelperOffer> offer = file.app.helper;
  std::optional<std::string> builtin;
  store.update([&](FollowMemory& m) {
    m.checked = true;
    m.server_build = offer ? std::optional(offer->build) : std::nullopt;
    builtin = m.builtin_build;
  });

  if (!offer) {
    store.update([](FollowMemory& m) {
      m.run_build.reset();
      m.problem.reset();
    });
    publish_follow(host);
    return;
  }
  if (builtin && same_build(*builtin, offer->build)) {
    store.update([](FollowMemory& m) {
      m.run_build.reset();
      m.problem.reset();
    });
    publish_follow(host);
    restart_for_follow(host);
    return;
  }
  for (HelperBuild& b : list_builds(host.home)) {
    if (b.build != offer->build) continue;
    store.update([&](FollowMemory& m) {
      m.run_build = std::move(b);
      m.problem.reset();
    });
    publish_follow(host);
    restart_for_follow(host);
    return;
  }
  const auto server = host.server_address ? host.server_address() : std::nullopt;
  if (!server) return;
  if (!offer->own) {
    finish_follow(host, follow_text(no_signed_helper_text(offer->problem)));
    return;
  }

  std::optional<std::filesystem::path> card_program;
  store.update([&](FollowMemory& m) {
    m.getting = true;
    m.run_build.reset();
    card_program = m.card_program;
  });
  publish_follow(host);

  Result<HelperBuild> got = get_build(host, *server, *offer, *offer->own, card_program);
  store.update([&](FollowMemory& m) {
    m.getting = false;
    if (got) {
      m.run_build = *got;
      m.problem.reset();
    } else {
      m.problem = follow_text(got.error());
    }
  });
  if (host.log) {
    if (got)
      host.log("follow: checked and unpacked the server's helper " + got->build + " into " +
               got->folder.string());
    else
      host.log("follow: the server's helper " + offer->build + ": " + got.error());
  }
  publish_follow(host);
  restart_for_follow(host);
}

}  // namespace tolvey
