#include "core/utils/http.h"

#include <curl/curl.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

#include "core/utils/c_handle.h"
#include "core/utils/digest.h"
#include "core/utils/files.h"
#include "core/utils/memory.h"

namespace pictora {
namespace {

std::size_t block_size(void* block) {
#ifdef _WIN32
  return _msize(block);
#else
  return malloc_usable_size(block);
#endif
}

void wiped_free(void* block) {
  if (!block) return;
  wipe_memory(block, block_size(block));
  std::free(block);
}

// As realloc, but the block left behind is wiped.
void* wiped_realloc(void* block, std::size_t size) {
  if (!block) return std::malloc(size);
  void* moved = std::malloc(size ? size : 1);
  if (!moved) return nullptr;
  std::memcpy(moved, block, std::min(size, block_size(block)));
  wiped_free(block);
  return moved;
}

void global_init() {
  static std::once_flag once;
  // libcurl composes every request, its key header included, in buffers of its own: each block
  // it gives back is wiped first, so that no key outlives its request in freed memory.
  std::call_once(once, [] {
    curl_global_init_mem(
        CURL_GLOBAL_DEFAULT, [](std::size_t size) { return std::malloc(size); }, wiped_free, wiped_realloc,
        [](const char* text) {
          const std::size_t size = std::strlen(text) + 1;
          auto* copy = static_cast<char*>(std::malloc(size));
          if (copy) std::memcpy(copy, text, size);
          return copy;
        },
        [](std::size_t count, std::size_t size) { return std::calloc(count, size); });
  });
}

// What the C callbacks share with the call; exceptions are parked here, never thrown through C.
struct Transfer {
  const HttpRequest* request = nullptr;
  CURL* easy = nullptr;
  HttpResponse* response = nullptr;
  bool head_done = false;
  bool follow_redirects = false;
  std::uint64_t kept = 0;
  std::exception_ptr error;
  double read_timeout_s = 0;
  RateFloor floor;
  std::chrono::steady_clock::time_point last_progress;
  // Starts at -1 so that the first progress call, with 0 bytes moved, counts as a change and
  // starts the idle clock.
  curl_off_t last_bytes = -1;
  bool answer_started = false;  // the first byte of the answer's head has arrived
  std::chrono::steady_clock::time_point window_start;
  curl_off_t window_bytes = 0;
  bool head_only_done = false;  // a head-only request ended its transfer on purpose
  bool timed_out = false;
};

// Cuts out what lies between the scheme and the first slash, question mark or hash, so error
// messages leave out path and query. With "https" the separator is found at index 5 and the host
// starts at 8. A port stays in the result, and text without a scheme is read from its start.
std::string host_of(const std::string& url) {
  const std::size_t scheme = url.find("://");
  const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const std::size_t end = url.find_first_of("/?#", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Runs the caller's head check at most once per request, though three places call it. The flag is
// set before the check runs, so a check that throws is not run again, and transport_error() later
// reads the same flag to tell whether the body had begun.
void finish_head(Transfer* t) {
  if (t->head_done) return;
  t->head_done = true;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->response->status);
  if (t->request->on_head) t->request->on_head(*t->response);
}

// Takes one chunk of the body. Returning anything but the full length makes libcurl end the
// transfer; the parked exception then says why.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  try {
    t->last_progress = std::chrono::steady_clock::now();
    // Usually done already by on_header(); repeated here so that no body byte is handed on before
    // the head was checked.
    finish_head(t);
    if (t->request->sink) {
      t->request->sink(std::string_view(data, n));
    } else {
      // Counted before the append, so the chunk that crosses the cap is not stored: with a cap of
      // 100, 70 bytes kept and 40 arriving, the sum is 110 and the body stays at 70.
      t->kept += n;
      if (t->request->max_body_bytes && t->kept > t->request->max_body_bytes)
        throw HttpError(HttpError::Kind::TooLarge, "answer from " + host_of(t->request->url) + " is too large", true);
      t->response->body.append(data, n);
    }
    return n;
  } catch (...) {
    t->error = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
}

// Called by libcurl with one complete header line at a time, including the status line and the
// blank line that ends a head. A return of 0 stops the transfer, either for a parked exception or
// for a head-only request.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  try {
    t->answer_started = true;
    if (t->head_only_done) return 0;
    std::string line(data, n);
    // A new status line (after a redirect or 100 Continue) starts a fresh header set.
    if (line.rfind("HTTP/", 0) == 0) t->response->headers.clear();
    if (line == "\r\n" || line == "\n") {
      // The end of a head: the final one, unless it is informational or a redirect being followed.
      long status = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      // A redirect counts as followed when following is on and it names a location, so its head is
      // not shown to the caller. A 304 without a location is a final answer even then.
      const bool followed =
          t->follow_redirects && status >= 300 && status < 400 && t->response->headers.count("location");
      if (status >= 200 && !followed) {
        finish_head(t);
        if (t->request->head_only) {
          t->head_only_done = true;
          return 0;  // ends the transfer before any body byte
        }
      }
      return n;
    }
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      const std::size_t b = value.find_first_not_of(" \t");
      const std::size_t e = value.find_last_not_of(" \t\r\n");
      // Trims blanks and the line end: for " text/html\r\n" b is 1 and e is 9, so 9 characters are
      // kept. A value of nothing but blanks becomes an empty string, since b is then npos and
      // could not be used as a start.
      t->response->headers[name] = b == std::string::npos ? "" : value.substr(b, e - b + 1);
    }
    return n;
  } catch (...) {
    t->error = std::current_exception();
    return 0;
  }
}

double seconds_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// libcurl's low-speed limit cannot express "no byte for N seconds", so the progress callback
// measures the time since bytes last moved in either direction. It also holds a flowing
// transfer to the rate floor, window by window; the wait between a fully sent request and the
// first byte of its answer is the read time-out's alone (a generation may think for minutes).
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  const curl_off_t moved = dlnow + ulnow;
  if (moved != t->last_bytes) {
    t->last_bytes = moved;
    t->last_progress = now;
  } else if (seconds_between(t->last_progress, now) > t->read_timeout_s) {
    t->timed_out = true;
    return 1;
  }
  // While the answer is awaited the window restarts at each call, so the waiting time never counts
  // against the rate floor once bytes flow.
  const bool awaiting_answer = !t->answer_started && ulnow >= ultotal;
  if (awaiting_answer) {
    t->window_start = now;
    t->window_bytes = moved;
    return 0;
  }
  const double span = seconds_between(t->window_start, now);
  if (span >= t->floor.window_s) {
    // The measured span is used, not the nominal window, because calls come at uneven times. With
    // the defaults a window closing at 60 s needs 61,440 bytes, and one closing at 61 s needs
    // 62,464.
    if (static_cast<double>(moved - t->window_bytes) < t->floor.bytes_per_s * span) {
      t->timed_out = true;
      return 1;
    }
    t->window_start = now;
    t->window_bytes = moved;
  }
  return 0;
}

// A multipart/form-data body of whole files, each part without a content type of its own.
std::pair<std::string, std::string> multipart_body(const std::vector<MultipartFile>& files) {
  std::vector<std::string> contents;
  contents.reserve(files.size());
  for (const MultipartFile& f : files) contents.push_back(read_file(path_from_text(f.path)));
  std::string boundary;
  const auto occurs = [&] {
    for (const std::string& c : contents)
      if (c.find(boundary) != std::string::npos) return true;
    return false;
  };
  do boundary = "------------------------" + random_hex(12);
  while (occurs());
  std::string body;
  for (std::size_t i = 0; i < files.size(); ++i) {
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + files[i].field + "\"; filename=\"" + files[i].filename +
            "\"\r\n\r\n";
    body += contents[i];
    body += "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  return {std::move(body), "multipart/form-data; boundary=" + boundary};
}

HttpError transport_error(CURLcode code, const Transfer& t, const std::string& url) {
  const std::string host = host_of(url);
  const bool body = t.head_done;
  // Tested before the code, because a stop by on_progress() arrives as CURLE_ABORTED_BY_CALLBACK
  // and would otherwise be reported as an abort.
  if (t.timed_out || code == CURLE_OPERATION_TIMEDOUT)
    return {HttpError::Kind::Timeout, "request to " + host + " timed out", body};
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return {HttpError::Kind::Connect, "cannot connect to " + host + ": " + curl_easy_strerror(code), body};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      return {HttpError::Kind::Tls, "secure connection to " + host + " failed: " + curl_easy_strerror(code), body};
    case CURLE_TOO_MANY_REDIRECTS: return {HttpError::Kind::Redirect, "too many redirects from " + host, body};
    case CURLE_ABORTED_BY_CALLBACK: return {HttpError::Kind::Aborted, "request to " + host + " was aborted", body};
    default: return {HttpError::Kind::Transport, "request to " + host + " failed: " + curl_easy_strerror(code), body};
  }
}

// What a request sends: its own body and headers, or a multipart body built from its files.
struct Body {
  const std::string* given = nullptr;
  std::string multipart;
  std::vector<std::pair<std::string, std::string>> header_lines;
  const std::string& text() const { return given ? *given : multipart; }
  ~Body() {
    for (auto& [name, value] : header_lines) wipe_text(value);  // one may be a key
  }
};

Body body_of(const HttpRequest& request) {
  Body body;
  body.header_lines = request.headers;
  if (request.files.empty()) {
    body.given = &request.body;
    return body;
  }
  auto [multipart, content_type] = multipart_body(request.files);
  body.multipart = std::move(multipart);
  body.header_lines.emplace_back("Content-Type", content_type);
  return body;
}

void set_connection_options(CURL* c, const HttpOptions& options, const HttpRequest& request) {
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect may never downgrade an HTTPS request to plain HTTP.
  const bool secure = request.url.rfind("https://", 0) == 0;
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout_s * 1000));
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, options.buffer_size);
  if (request.fresh_connection) curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
}

void set_callbacks(CURL* c, Transfer& t) {
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
}

using Headers = c_ptr<curl_slist, curl_slist_free_all>;

Headers header_list(const std::vector<std::pair<std::string, std::string>>& lines) {
  Headers headers;
  for (const auto& [name, value] : lines) {
    std::string line = name + ": " + value;
    const WipeOnExit wiped(line);
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) throw HttpError(HttpError::Kind::Transport, "cannot build request headers");
    static_cast<void>(headers.release());  // `next` is the same list, one line longer
    headers.reset(next);
  }
  return headers;
}

// `body` must outlive the transfer: libcurl reads it in place.
void set_method_and_body(CURL* c, const HttpRequest& request, const std::string& body) {
  if (!body.empty() || request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  if (request.method != "GET" && request.method != "POST")
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
}

}  // namespace

HttpSession::HttpSession(HttpOptions options) : options_(std::move(options)) {
  global_init();
  easy_ = curl_easy_init();
  if (!easy_) throw HttpError(HttpError::Kind::Transport, "cannot start an HTTP client");
}

HttpSession::~HttpSession() { curl_easy_cleanup(static_cast<CURL*>(easy_)); }

HttpResponse HttpSession::request(const HttpRequest& request) {
  CURL* c = static_cast<CURL*>(easy_);
  curl_easy_reset(c);  // keeps the open connection, forgets every option
  HttpResponse response;
  Transfer t;
  t.request = &request;
  t.easy = c;
  t.response = &response;
  t.read_timeout_s = options_.read_timeout_s;
  t.floor = options_.rate_floor;
  t.follow_redirects = options_.follow_redirects;
  t.last_progress = t.window_start = std::chrono::steady_clock::now();

  // Files are read before anything is sent, so an unreadable photo is a file error, not a
  // broken connection.
  const Body body = body_of(request);
  set_connection_options(c, options_, request);
  set_callbacks(c, t);
  const Headers headers = header_list(body.header_lines);
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  set_method_and_body(c, request, body.text());

  const CURLcode code = curl_easy_perform(c);
  if (t.error) std::rethrow_exception(t.error);
  if (t.head_only_done) return response;
  if (code != CURLE_OK) throw transport_error(code, t, request.url);
  finish_head(&t);  // an answer without a body still passes its head check
  return response;
}

HttpRequest::~HttpRequest() {
  for (auto& [name, value] : headers) wipe_text(value);
}

HttpResponse http_request(const HttpOptions& options, const HttpRequest& request) {
  HttpSession session(options);
  return session.request(request);
}

}  // namespace pictora
