// A raw HTTP/1.1 peer on 127.0.0.1 that misbehaves on cue. Every request it reads is recorded,
// then answered as the test's script says: a whole answer, a head and a close, a close without
// a word, a body dripped in pieces. Connections stay open between answers, as a real service's
// do, so that a client which sends a request again on a reused connection is caught.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pictora::test {

class ScriptedServer {
 public:
  struct Request {
    std::string method, path, head, body;
  };
  struct Reply {
    std::string bytes;   // sent as they are: status line, headers and (part of) a body
    bool close = false;  // close the connection once the bytes are out
    int drip_ms = 0;     // when set, the bytes go out `drip_bytes` at a time, each after a wait
    std::size_t drip_bytes = 1;
  };
  // Called for each request with its position among all requests (0 first).
  using Script = std::function<Reply(const Request&, int index)>;

  // A complete answer with a JSON (or any) body that keeps the connection open.
  static Reply answer(int status, const std::string& body) {
    return {"HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body};
  }
  // Reads the request and closes the connection without a byte of answer.
  static Reply hang_up() { return {"", true}; }
  // A head that promises `promised` body bytes, then only `body`, then a close.
  static Reply truncated(const std::string& body, std::size_t promised) {
    return {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(promised) +
                "\r\n\r\n" + body,
            true};
  }

  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot listen on a loopback port");
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;
  ~ScriptedServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : connections_) t.join();
    ::close(listener_);
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // "METHOD path" of every request so far, in order of arrival.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const Request& r : requests()) out.push_back(r.method + " " + r.path);
    return out;
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      open_.push_back(fd);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Reads requests off one connection until it closes or the script closes it.
  void serve(int fd) {
    std::string buffer;
    for (;;) {
      Request request;
      if (!read_request(fd, buffer, request)) break;
      int index;
      {
        std::lock_guard lock(mutex_);
        index = static_cast<int>(requests_.size());
        requests_.push_back(request);
      }
      const Reply reply = script_(request, index);
      if (!send_reply(fd, reply) || reply.close) break;
    }
    ::shutdown(fd, SHUT_RDWR);
    std::lock_guard lock(mutex_);
    std::erase(open_, fd);
    ::close(fd);
  }

  static bool read_request(int fd, std::string& buffer, Request& request) {
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
      if (!fill(fd, buffer)) return false;
    request.head = buffer.substr(0, end + 4);
    buffer.erase(0, end + 4);
    const std::size_t sp1 = request.head.find(' '), sp2 = request.head.find(' ', sp1 + 1);
    request.method = request.head.substr(0, sp1);
    request.path = request.head.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t length = 0;
    std::string lower = request.head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (const std::size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos)
      length = std::stoul(lower.substr(at + 17));
    if (lower.find("\r\nexpect: 100-continue") != std::string::npos) send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    while (buffer.size() < length)
      if (!fill(fd, buffer)) return false;
    request.body = buffer.substr(0, length);
    buffer.erase(0, length);
    return true;
  }

  static bool fill(int fd, std::string& buffer) {
    char chunk[65536];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  static bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  bool send_reply(int fd, const Reply& reply) {
    if (!reply.drip_ms) return send_all(fd, reply.bytes);
    for (std::size_t at = 0; at < reply.bytes.size() && !stopping_; at += reply.drip_bytes) {
      std::this_thread::sleep_for(std::chrono::milliseconds(reply.drip_ms));
      if (!send_all(fd, std::string_view(reply.bytes).substr(at, reply.drip_bytes))) return false;
    }
    return true;
  }

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::vector<int> open_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace pictora::test
