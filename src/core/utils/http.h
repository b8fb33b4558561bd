// The one HTTP client of the program (libcurl). TLS verification is always on; redirects are
// refused unless asked for; the read time-out is the longest wait for the next bytes.
#pragma once

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pictora {

struct HttpOptions {
  std::string ca_file;  // empty: the system's trust store
  double connect_timeout_s = 15;
  double read_timeout_s = 120;
  bool follow_redirects = false;
  long buffer_size = 65536;  // largest chunk handed to a body sink
};

struct MultipartFile {
  std::string field;      // form field name
  std::string filename;   // the bare file name sent
  std::string path;       // file read from disk while sending
  std::string mime_type;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};                    // sent when not empty (or when method is POST)
  std::vector<MultipartFile> files{};    // a multipart/form-data body instead of `body`
};

struct HttpResponse {
  long status = 0;
  std::map<std::string, std::string> headers;  // names in lower case; the last value wins
  std::string body;                            // empty when a sink took the body
};

class HttpError : public std::runtime_error {
 public:
  enum class Kind { Connect, Timeout, Tls, Redirect, Transport, Aborted };
  HttpError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

// Receives the body chunk by chunk (at most options.buffer_size bytes each). It may throw; the
// exception is carried across libcurl and rethrown from http_request unchanged.
using BodySink = std::function<void(std::string_view chunk)>;

// Performs one request. A response of any status is returned; transport failures throw
// HttpError. Messages name the host, never the query or headers (which may hold secrets).
HttpResponse http_request(const HttpOptions& options, const HttpRequest& request, const BodySink& sink = {});

}  // namespace pictora
