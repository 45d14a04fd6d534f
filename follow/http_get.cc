#include "follow/http_get.h"

#include "common/http_client.h"

namespace tolvey {

Result<HttpAnswer> http_get(const HttpGet& request) {
  HttpAnswer answer;
  HttpRequest get{
      .url = request.url,
      .user_agent = request.user_agent,
      .limit = request.limit,
      .max_redirects = 10,
      .max_body = request.max_body,
      .on_body =
          [&](std::string_view piece) {
            answer.body += piece;
            return true;
          },
  };
  if (!request.accept.empty()) get.headers.push_back("Accept: " + request.accept);
  const HttpResult got = http_fetch(get);
  if (got.end == HttpEnd::too_large)
    return fail("The answer is larger than " + std::to_string(request.max_body) + " bytes.");
  if (got.end != HttpEnd::complete) return fail(got.error);
  answer.status = got.status;
  return answer;
}

}  // namespace tolvey
