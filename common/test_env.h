// One environment variable set (or removed) for the life of a test's scope,
// then put back as it was. Not for tests whose other threads read the
// environment meanwhile.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace tolvey {

struct EnvVar {
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;
  const char* name_;
  std::optional<std::string> old_;
};

// Requests to https addresses go through `proxy` (https_proxy) for the life
// of the scope, with every other proxy setting of the environment out of the way.
struct HttpsProxy {
  explicit HttpsProxy(const std::string& proxy) : via("https_proxy", proxy) {}
  EnvVar no_proxy{"no_proxy", std::nullopt}, no_proxy_upper{"NO_PROXY", std::nullopt};
  EnvVar upper{"HTTPS_PROXY", std::nullopt}, all{"ALL_PROXY", std::nullopt}, all_lower{"all_proxy", std::nullopt};
  EnvVar via;
};

}  // namespace tolvey
