#include "config/builtin_config.h"

#include <charconv>

#include "config/app_icons.h"
#include "config/capabilities.h"

namespace tolvey {
namespace {

bool valid_identifier(std::string_view id, bool numeric) {
  if (id.empty()) return false;
  bool digits = true;
  for (char c : id) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && c != '-') return false;
    digits = digits && c >= '0' && c <= '9';
  }
  return !(numeric && digits && id.size() > 1 && id[0] == '0');
}

bool valid_dotted(std::string_view s, bool numeric) {
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    if (!valid_identifier(s.substr(start, dot - start), numeric)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

Result<SemVer> parse_semver(std::string_view text) {
  auto bad = [&] { return fail(std::string(text) + " is not a version."); };
  SemVer v;
  std::string_view core = text;
  if (size_t plus = core.find('+'); plus != std::string_view::npos) {
    v.build = core.substr(plus + 1);
    if (!valid_dotted(v.build, false)) return bad();
    core = core.substr(0, plus);
  }
  if (size_t dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = core.substr(dash + 1);
    if (!valid_dotted(v.pre, true)) return bad();
    core = core.substr(0, dash);
  }
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    size_t end = i < 2 ? core.find('.', start) : core.size();
    if (end == std::string_view::npos) return bad();
    std::string_view n = core.substr(start, end - start);
    if (n.empty() || (n.size() > 1 && n[0] == '0')) return bad();
    auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), *parts[i]);
    if (ec != std::errc() || p != n.data() + n.size()) return bad();
    start = end + 1;
  }
  return v;
}

BuiltinConfig builtin_config() {
  BuiltinConfig c;
  c.product_name = kProductName;
  c.main_program_name = kMainProgramName;
  c.version = app_version();
  c.identifier = kIdentifier;
  c.content_security_policy = kContentSecurityPolicy;
  c.screens_folder = "../dist/screens";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/256x256.png"};
  c.external_programs = {"../dist/sidecars/tolvey", "../dist/sidecars/cardwick"};

  nlohmann::ordered_json deep_link;
  deep_link["desktop"]["schemes"] = {std::string(kDeepLinkScheme)};
  nlohmann::ordered_json updater;
  updater["dangerousInsecureTransportProtocol"] = true;
  updater["endpoints"] = nlohmann::ordered_json::array();
  updater["pubkey"] = "";
  updater["requireSignedVersion"] = false;
  updater["windows"]["installMode"] = "passive";
  c.plugins["deep-link"] = std::move(deep_link);
  c.plugins["updater"] = std::move(updater);
  return c;
}

Result<AppContext> build_context(std::span<const ScreenAsset> assets, int system_icon_size) {
  AppContext ctx;
  ctx.config = builtin_config();
  ctx.assets = assets;
  ctx.default_icon = load_default_icon(system_icon_size);
  auto version = parse_semver(app_version());
  if (!version) return std::move(version).take_error();
  ctx.package.name = kProductName;
  ctx.package.version = *version;
  ctx.package.description = kPackageDescription;
  ctx.package.package_name = kMainProgramName;
  ctx.permissions.manifests = builtin_manifests();
  ctx.permissions.capabilities = {own_screens_capability()};
  return ctx;
}

}  // namespace tolvey
