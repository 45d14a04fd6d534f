#include "tools/testserver/test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tolvey {
namespace {

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    default: return "Status";
  }
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string hex(std::size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%zx", n);
  return buf;
}

}  // namespace

Route redirect(std::string location, int status) {
  Route r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

TestServer::TestServer(TestServerOptions options) : tunnel_(options.tunnel) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(options.port);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || pipe2(wake_, O_CLOEXEC) != 0) {
    error_ = std::string("cannot listen on 127.0.0.1:") + std::to_string(options.port) + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return;
  }
  listen_fd_ = fd;
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

TestServer::~TestServer() {
  stop();
  if (listen_fd_ >= 0) close(listen_fd_);
  for (int fd : wake_)
    if (fd >= 0) close(fd);
}

std::string TestServer::address() const { return "http://127.0.0.1:" + std::to_string(port_); }

void TestServer::route(const std::string& path, Route route) {
  std::lock_guard lock(mu_);
  routes_[path] = std::move(route);
}

void TestServer::set_handler(Handler handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

std::vector<Request> TestServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

int TestServer::connections() const {
  std::lock_guard lock(mu_);
  return connections_;
}

void TestServer::stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    if (stopping_ || listen_fd_ < 0) return;
    stopping_ = true;
    for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
  }
  stopped_cv_.notify_all();
  [[maybe_unused]] auto n = write(wake_[1], "x", 1);
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(mu_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
}

bool TestServer::wait(Millis d) {
  std::unique_lock lock(mu_);
  return !stopped_cv_.wait_for(lock, d, [this] { return stopping_; });
}

void TestServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    if (stopping_) {
      close(fd);
      return;
    }
    ++connections_;
    open_fds_.insert(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

bool TestServer::read_request(int fd, Request& request) {
  std::string data;
  char buf[4096];
  std::size_t end;
  while ((end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > 65536) return false;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<std::size_t>(n));
  }
  std::size_t line_end = data.find("\r\n");
  std::string line = data.substr(0, line_end);
  std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp2 <= sp1) return false;
  request.method = line.substr(0, sp1);
  request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  request.path = request.target.substr(0, request.target.find('?'));
  for (std::size_t pos = line_end + 2; pos < end;) {
    std::size_t next = data.find("\r\n", pos);
    std::string header = data.substr(pos, next - pos);
    std::size_t colon = header.find(':');
    if (colon != std::string::npos) {
      std::size_t v = header.find_first_not_of(' ', colon + 1);
      request.headers[lower(header.substr(0, colon))] = v == std::string::npos ? "" : header.substr(v);
    }
    pos = next + 2;
  }
  return true;
}

bool TestServer::send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Relays bytes between the client and a port on 127.0.0.1 until either side
// ends. A client sends nothing past the CONNECT head before the answer, so
// nothing read with the head is lost.
void TestServer::tunnel(int fd, const std::string& target) {
  const std::size_t colon = target.rfind(':');
  const std::string host = target.substr(0, colon);
  const int port = colon == std::string::npos ? 0 : std::atoi(target.c_str() + colon + 1);
  int up = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (up < 0 || (host != "127.0.0.1" && host != "localhost") || port <= 0 || port > 65535 ||
      connect(up, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (up >= 0) close(up);
    send_all(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  {
    std::lock_guard lock(mu_);
    if (stopping_) {
      close(up);
      return;
    }
    open_fds_.insert(up);
  }
  if (send_all(fd, "HTTP/1.1 200 Connection established\r\n\r\n")) {
    char buf[16384];
    for (bool open = true; open;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {up, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        open = errno == EINTR;
        continue;
      }
      for (int i = 0; i < 2 && open; ++i) {
        if (!fds[i].revents) continue;
        const ssize_t n = recv(fds[i].fd, buf, sizeof buf, 0);
        open = n > 0 && send_all(fds[1 - i].fd, std::string_view(buf, static_cast<std::size_t>(n)));
      }
    }
  }
  {
    std::lock_guard lock(mu_);
    open_fds_.erase(up);
  }
  close(up);
}

void TestServer::serve(int fd) {
  Request request;
  std::optional<Route> found;
  const bool got = read_request(fd, request);
  if (got && tunnel_ && request.method == "CONNECT") {
    {
      std::lock_guard lock(mu_);
      requests_.push_back(request);
    }
    tunnel(fd, request.target);
  } else if (got) {
    Handler handler;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(request);
      auto it = routes_.find(request.path);
      if (it != routes_.end()) found = it->second;
      handler = handler_;
    }
    if (!found && handler) found = handler(request);
    if (!found) found = Route{.status = 404, .headers = {{"Content-Type", "text/plain"}}, .body = "Not found\n"};
  }
  if (found) {
    const Route& r = *found;
    if (r.never_answer) {
      std::unique_lock lock(mu_);
      stopped_cv_.wait(lock, [this] { return stopping_; });
    } else if (wait(r.head_delay)) {
      std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + r.reason.value_or(reason(r.status)) + "\r\n";
      for (const auto& [name, value] : r.headers) head += name + ": " + value + "\r\n";
      if (r.chunked) head += "Transfer-Encoding: chunked\r\n";
      else head += "Content-Length: " + std::to_string(r.content_length.value_or(r.body.size())) + "\r\n";
      head += "Connection: close\r\n\r\n";
      bool head_only = request.method == "HEAD";
      bool sent = send_all(fd, head);
      std::size_t piece = r.piece > 0 ? r.piece : std::max<std::size_t>(r.body.size(), 1);
      for (std::size_t at = 0; sent && !head_only && at < r.body.size(); at += piece) {
        if (r.piece > 0 && !wait(r.piece_delay)) sent = false;
        std::string_view part = std::string_view(r.body).substr(at, piece);
        if (sent) sent = send_all(fd, r.chunked ? hex(part.size()) + "\r\n" + std::string(part) + "\r\n" : std::string(part));
      }
      if (sent && r.chunked && !head_only) send_all(fd, "0\r\n\r\n");
    }
  }
  {
    std::lock_guard lock(mu_);
    open_fds_.erase(fd);
  }
  shutdown(fd, SHUT_WR);
  close(fd);
}

std::uint16_t closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace tolvey
