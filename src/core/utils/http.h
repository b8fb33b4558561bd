// The one HTTP client of the program (libcurl). TLS verification is always on; redirects are
// refused unless asked for; the read time-out is the longest wait for the next bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pictora {

// The slowest transfer a request accepts once bytes are flowing: a peer that keeps a request
// alive with a trickle just inside the read time-out fails as a time-out all the same.
struct RateFloor {
  double bytes_per_s = 1024;
  double window_s = 60;  // measured over each window of this length
};

struct HttpOptions {
  std::string ca_file;  // empty: the system's trust store
  double connect_timeout_s = 15;
  double read_timeout_s = 120;
  RateFloor rate_floor{};
  bool follow_redirects = false;
  long buffer_size = 65536;  // largest chunk handed to a body sink
};

// One file part of a multipart/form-data body, sent without a content type of its own.
struct MultipartFile {
  std::string field;     // form field name
  std::string filename;  // the bare file name sent
  std::string path;      // read whole before the request; a file that cannot be read throws FileError
};

struct HttpResponse {
  long status = 0;
  std::map<std::string, std::string> headers;  // names in lower case; the last value wins
  std::string body;                            // empty when a sink took the body
};

// Receives the body chunk by chunk (at most options.buffer_size bytes each).
using BodySink = std::function<void(std::string_view chunk)>;
// Sees the status and headers once, before the first body byte is taken.
using HeadCheck = std::function<void(const HttpResponse& head)>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};                  // sent when not empty (or when method is POST)
  std::vector<MultipartFile> files{};  // a multipart/form-data body instead of `body`
  std::uint64_t max_body_bytes = 0;    // 0: no cap; a longer kept body fails (no sink only)
  HeadCheck on_head{};
  BodySink sink{};  // when set, the body streams here instead of into `body`
  // Billable requests: never sent on a reused connection, because libcurl silently sends a
  // request again when a reused connection dies before the answer starts.
  bool fresh_connection = false;
  // Ends the transfer once the head has passed `on_head`; the body is never read.
  bool head_only = false;

  ~HttpRequest();  // wipes the header values: one may be a key
};

class HttpError : public std::runtime_error {
 public:
  enum class Kind { Connect, Timeout, Tls, Redirect, Transport, Aborted, TooLarge };
  HttpError(Kind kind, const std::string& what, bool body_started = false)
      : std::runtime_error(what), kind_(kind), body_started_(body_started) {}
  Kind kind() const noexcept { return kind_; }
  // True when the failure came after the answer's head: while its body was being read.
  bool body_started() const noexcept { return body_started_; }

 private:
  Kind kind_;
  bool body_started_;
};

// One client with its own connection (kept open between requests unless a request asks for a
// fresh one). Used by one thread at a time. Exceptions thrown by a head check or a sink cross libcurl safely and are
// rethrown.
class HttpSession {
 public:
  explicit HttpSession(HttpOptions options = {});
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  const HttpOptions& options() const noexcept { return options_; }

  // Performs one request and returns the answer of any status; transport failures throw
  // HttpError. Messages name the host, never the query or headers (which may hold secrets).
  HttpResponse request(const HttpRequest& request);

 private:
  HttpOptions options_;
  void* easy_;  // CURL*, reset between requests so no option leaks from one to the next
};

// A one-off request on a session of its own.
HttpResponse http_request(const HttpOptions& options, const HttpRequest& request);

}  // namespace pictora
