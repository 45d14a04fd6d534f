#include "tools/devserver/dev_helper.h"

#include <nlohmann/json.hpp>

#include "common/fileio.h"
#include "common/system.h"
#include "common/url.h"
#include "follow/minisign.h"
#include "follow/unpack_helper.h"
#include "tools/signing/archive_maker.h"
#include "tools/signing/signing.h"

namespace tolvey {

DevHelper::DevHelper(TestServer& server, DevSiteOptions site, DevHelperOptions options)
    : server_(server), site_(std::move(site)), options_(std::move(options)) {}

Status DevHelper::offer(const std::string& build) {
  auto program = read_file(options_.program);
  if (!program) return fail("cannot read the helper program " + options_.program.string());
  const std::string archive = make_tar(helper_entries(build, std::string(kSystemName), *program));
  const std::span<const std::uint8_t> bytes{reinterpret_cast<const std::uint8_t*>(archive.data()),
                                            archive.size()};
  auto signature = sign_minisign(bytes, options_.secret_key, true, "file:helper.tar.gz\tbuild:" + build);
  if (!signature) return std::move(signature).take_error();
  const std::string digest = archive_digest(bytes);
  const std::string path = "/app/helper-" + digest.substr(0, 16) + ".tar.gz";
  server_.route(path, Route{.headers = {{"Content-Type", "application/gzip"}}, .body = archive});

  nlohmann::json file = {{"url", path},
                         {"signature", encode_base64({reinterpret_cast<const std::uint8_t*>(signature->data()),
                                                      signature->size()})},
                         {"size", archive.size()},
                         {"sha256", digest}};
  nlohmann::json helper = {{"build", build}, {std::string(kSystemName), file}};
  std::lock_guard lock(mu_);
  site_.helper = helper.dump();
  serve_description(server_, site_);
  return {};
}

std::optional<Route> DevHelper::handle(const Request& request) {
  if (request.path != "/dev/helper-build") return std::nullopt;
  std::optional<std::string> build;
  const auto query = request.target.find('?');
  if (query != std::string::npos)
    for (auto& [name, value] : form_pairs(request.target.substr(query + 1)))
      if (name == "build") build = value;
  const auto text = [](int status, std::string body) {
    return Route{.status = status, .headers = {{"Content-Type", "text/plain; charset=utf-8"}}, .body = std::move(body)};
  };
  if (!build || build->empty()) return text(400, "give the build label: /dev/helper-build?build=LABEL\n");
  if (Status s = offer(*build); !s) return text(500, s.error() + "\n");
  return text(200, "offering the helper build " + *build + "\n");
}

}  // namespace tolvey
