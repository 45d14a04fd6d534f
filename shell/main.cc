// tolvey_desktop: the desktop program's entry.
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "config/builtin_config.h"
#include "config/screen_assets.h"
#include "platform/gtk/gtk_app.h"
#include "server/helper_home.h"
#include "shell/commands.h"
#include "shell/quit.h"
#include "shell/setup.h"

namespace {

using namespace tolvey;

// The built-in configuration is built on a thread of its own with a large
// stack, as the context it makes holds the whole permission table.
Result<AppContext> build_context_on_thread() {
  std::optional<Result<AppContext>> out;
  std::function<void()> body = [&] { out.emplace(build_context(screen_assets(), 0)); };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  const int made = pthread_create(
      &thread, &attr,
      [](void* fn) -> void* {
        pthread_setname_np(pthread_self(), "tolvey-context");
        (*static_cast<std::function<void()>*>(fn))();
        return nullptr;
      },
      &body);
  pthread_attr_destroy(&attr);
  if (made != 0) return fail(std::strerror(made));
  pthread_join(thread, nullptr);
  return std::move(*out);
}

platform::AssetSource screen_asset_source() {
  return [](std::string_view path) -> std::optional<platform::Asset> {
    auto served = serve_screen_asset(path);
    if (!served.ok()) return std::nullopt;
    return platform::Asset{served->content_type, std::move(served->body), std::move(served->policy)};
  };
}

}  // namespace

int main(int argc, char** argv) {
  auto home = helper_home_dir();
  if (!home.ok()) {
    std::fprintf(stderr, "%s\n", home.error().c_str());
    return 2;
  }
  std::vector<std::string> args(argv, argv + argc);
  bool hidden = false;
  for (const auto& a : args) {
    if (a == "--hidden") {
      hidden = true;
      break;
    }
  }

  auto context = build_context_on_thread();
  if (!context.ok()) {
    std::fprintf(stderr, "Tolvey could not start: the built-in configuration did not build: %s\n",
                 context.error().c_str());
    return 101;
  }
  auto permissions = Permissions::create(context->permissions.manifests, context->permissions.capabilities);
  if (!permissions.ok()) {
    std::fprintf(stderr, "Tolvey could not start: %s\n", permissions.error().c_str());
    return 101;
  }
  Permissions& perms = **permissions;
  AppRegistry registry;

  platform::AppConfig config;
  config.identifier = context->config.identifier;
  config.product_name = context->config.product_name;
  config.args = args;
  config.autostart_args = {"--hidden"};
  config.deep_link_schemes = {std::string(kDeepLinkScheme)};
  config.assets = screen_asset_source();
  config.content_security_policy = context->config.content_security_policy;
  config.check = [&perms](const platform::CallOrigin& o, std::string_view command) {
    return perms.check({o.label, o.url, o.local}, command);
  };
  config.handler = [&registry](platform::Call& call) {
    auto state = registry.get();
    return state && invoke_handler(state, call);
  };
  config.on_second_launch = [&registry](platform::App& app, const platform::SecondLaunch& launch) {
    on_second_instance(app, registry, launch);
  };

  auto app = platform::gtk::build_app(std::move(config));
  if (!app.ok()) {
    std::fprintf(stderr, "Tolvey could not start: %s\n", app.error().c_str());
    return 1;
  }
  if (!*app) return 0;  // another copy runs and has this launch's command line

  SetupInput input{*home, context->package.version.to_string(), hidden, &perms, &registry};
  const int code = (*app)->run([&](platform::App& a) { setup_app(a, input); },
                               [&](platform::App&, platform::RunEvent& e) {
                                 auto state = registry.get();
                                 run_event(state.get(), e);
                               });
  // Threads of the keeper or the pools may still sleep; end without running
  // static destructors under them.
  std::fflush(nullptr);
  std::_Exit(code);
}
