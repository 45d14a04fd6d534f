// A small HTTP/1.1 server on 127.0.0.1 for tests and the development server,
// with per-route control of what goes wrong: the status and headers, a wait
// before the head, a body sent in timed pieces or chunked, a Content-Length
// larger than what is sent, a connection that never answers.
//
//   TestServer server;                       // port 0: the system picks one
//   Route slow = {.status = 200, .body = "{}", .piece = 1, .piece_delay = Millis(500)};
//   server.route("/tolvey-app.json", slow);
//   probe(server.address());                 // "http://127.0.0.1:<port>"
//
// Each connection is served on a thread of its own and closed after one
// answer. Stopping (or destroying) the server ends every wait and connection
// at once. Thread-safety: every method may be called from any thread.
//
// With `tunnel`, it is also an HTTPS proxy: a CONNECT to a port on 127.0.0.1
// is answered with "200 Connection established" and the bytes are relayed
// both ways (for https_proxy; plain requests are served as usual).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tolvey {

using Millis = std::chrono::milliseconds;

struct Route {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // beside Content-Length or Transfer-Encoding
  std::string body;
  Millis head_delay{0};       // wait before the status line
  std::size_t piece = 0;      // > 0: the body goes out in pieces of this many bytes...
  Millis piece_delay{0};      // ...each after this wait
  bool chunked = false;       // chunked transfer coding instead of Content-Length
  std::optional<std::size_t> content_length;  // declared instead of the body's size
  bool never_answer = false;  // read the request, then say nothing until the server stops
  std::optional<std::string> reason;  // the status line's phrase as sent ("": none, as over HTTP/2)
};

// A route answering with `status` and a Location header.
Route redirect(std::string location, int status = 302);

struct Request {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // without the query
  std::map<std::string, std::string> headers;  // names in lower case
};

struct TestServerOptions {
  std::uint16_t port = 0;  // 0: any free port
  bool tunnel = false;     // answer CONNECT as a proxy does
};

class TestServer {
 public:
  using Handler = std::function<std::optional<Route>(const Request&)>;

  explicit TestServer(TestServerOptions options = {});
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // False when the socket could not be bound; error() says why.
  bool ok() const { return listen_fd_ >= 0; }
  const std::string& error() const { return error_; }
  std::uint16_t port() const { return port_; }
  std::string address() const;  // "http://127.0.0.1:<port>"

  // Answers requests for `path` (the query ignored) with `route`.
  void route(const std::string& path, Route route);
  // Asked for every request that no route names; none gives 404.
  void set_handler(Handler handler);

  std::vector<Request> requests() const;
  int connections() const;

  // Ends every connection and wait; called by the destructor.
  void stop();

 private:
  void accept_loop();
  void serve(int fd);
  bool read_request(int fd, Request& request);
  bool send_all(int fd, std::string_view bytes);
  void tunnel(int fd, const std::string& target);
  bool wait(Millis d);  // false when the server stops meanwhile

  bool tunnel_ = false;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::string error_;

  mutable std::mutex mu_;
  std::condition_variable stopped_cv_;
  bool stopping_ = false;
  std::map<std::string, Route> routes_;
  Handler handler_;
  std::vector<Request> requests_;
  std::set<int> open_fds_;
  int connections_ = 0;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A port on 127.0.0.1 where nothing listens (bound, then closed at once).
std::uint16_t closed_port();

}  // namespace tolvey
