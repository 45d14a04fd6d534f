#include "shell/program.h"

#include <pthread.h>

#include <cstring>
#include <functional>
#include <optional>

#include "config/screen_assets.h"
#include "shell/commands.h"

namespace tolvey {

namespace {

// The context holds the whole permission table; it is built on a thread of
// its own with a large stack.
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

Result<std::unique_ptr<Program>> make_program() {
  auto context = build_context_on_thread();
  if (!context.ok()) return fail("the built-in configuration did not build: " + context.error());
  auto permissions = Permissions::create(context->permissions.manifests, context->permissions.capabilities);
  if (!permissions.ok()) return fail("the permission lists did not build: " + permissions.error());
  auto program = std::make_unique<Program>();
  program->context = std::move(context).value();
  program->permissions = std::move(permissions).value();
  return program;
}

platform::AppConfig program_config(Program& program, std::vector<std::string> args) {
  platform::AppConfig config;
  config.identifier = program.context.config.identifier;
  config.product_name = program.context.config.product_name;
  config.args = std::move(args);
  config.autostart_args = {"--hidden"};
  config.deep_link_schemes = {std::string(kDeepLinkScheme)};
  config.assets = screen_asset_source();
  config.content_security_policy = program.context.config.content_security_policy;
  Permissions* perms = program.permissions.get();
  config.check = [perms](const platform::CallOrigin& o, std::string_view command) {
    return perms->check({o.label, o.url, o.local}, command);
  };
  AppRegistry* registry = &program.registry;
  config.handler = [registry](platform::Call& call) {
    auto state = registry->get();
    return state && invoke_handler(state, call);
  };
  config.on_second_launch = [registry](platform::App& app, const platform::SecondLaunch& launch) {
    on_second_instance(app, *registry, launch);
  };
  return config;
}

bool started_hidden(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--hidden") return true;
  return false;
}

SetupInput program_setup(Program& program, const std::filesystem::path& helper_home, bool hidden) {
  return SetupInput{helper_home, program.context.package.version.to_string(), hidden, program.permissions.get(),
                    &program.registry};
}

}  // namespace tolvey
