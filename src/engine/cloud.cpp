#include "engine/cloud.h"

#include <cstdio>

#include "core/utils/files.h"
#include "core/utils/logger.h"
#include "core/utils/unicode.h"
#include "core/utils/zip.h"

namespace pictora {
namespace {

constexpr const char* kInterrupted =
    "Cloud connection interrupted; resume the same task, not a new one / 云端连接中断，请继续原任务。";
// Answers the client parses as JSON are small; a larger one is not an answer of this service.
constexpr std::uint64_t kMaxJsonAnswer = 8 << 20;

bool matches(const std::string& s, std::size_t prefix_len, std::size_t min, std::size_t max, bool (*ok)(char)) {
  if (s.size() < prefix_len + min || s.size() > prefix_len + max) return false;
  for (std::size_t i = prefix_len; i < s.size(); ++i)
    if (!ok(s[i])) return false;
  return true;
}

std::string refusal_text(long status) {
  switch (status) {
    case 402: return "Payment or credits required / 请支付套餐或补充额度。";
    case 403: return "Order inactive, expired or wrong plan / 订单未激活、已过期或套餐不符。";
    case 404: return "Check order ID and access key / 请检查订单号和访问密钥。";
    case 429:
      return "Rate limit or quota of the service reached; wait a few minutes, then Resume this task / "
             "达到服务的速率或配额上限；请等几分钟后继续此任务。";
    case 503:
      return "Service temporarily unavailable; nothing was charged twice. Resume this task later / "
             "服务暂不可用，未重复扣费；请稍后继续此任务。";
    default:
      // A failure of the service is not the seller's input: it says so and what to do.
      if (status >= 500)
        return "Service error; nothing was charged twice. Resume this task later / "
               "服务出错，未重复扣费；请稍后继续此任务。";
      return "Cloud request rejected / 云端请求未通过，请检查输入。";
  }
}

Json parse_answer(const HttpResponse& response, const char* what) {
  const Json answer = parse_json(response.body, what);
  if (!answer.is_object()) throw JsonError(std::string(what) + " is not a JSON object");
  return answer;
}

// A member read by the client; its absence is an internal failure.
const Json& need(const Json& object, const char* key, const char* what) {
  if (!object.is_object() || !object.contains(key)) throw JsonError(std::string(what) + " lacks \"" + key + "\"");
  return object.at(key);
}

// An ID the service hands out is stored in the ledger and shown to the seller: one holding the
// order's key (a peer echoing what it was sent) is no ID, and is never kept.
std::string without_key(std::string id, const std::string& token, const char* what) {
  if (id.find(token) != std::string::npos) throw JsonError(std::string(what) + " holds the order's key");
  return id;
}

}  // namespace

HttpOptions CloudOptions::http() const {
  HttpOptions o;
  o.ca_file = ca_file;
  o.connect_timeout_s = connect_timeout_s;
  o.read_timeout_s = read_timeout_s;
  o.rate_floor = rate_floor;
  o.follow_redirects = false;
  o.buffer_size = 65536;
  return o;
}

bool valid_order_id(const std::string& order) {
  return order.starts_with("PT-") && matches(order, 3, 6, 60, [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
         });
}

bool valid_server_job_id(const std::string& id) {
  return id.starts_with("IMG-") &&
         matches(id, 4, 24, 24, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Cloud::Cloud(const OrderId& order, const Secret& token, std::shared_ptr<HttpSession> session, CloudOptions options)
    : order_(order.value), options_(std::move(options)), session_(std::move(session)) {
  if (!valid_order_id(order_)) throw UserError("Enter a valid image-pack order ID / 请输入商品图套餐订单号。");
  token_.value = uni::strip(token.value);
  hide_in_logs(token_.value);
  if (token_.value.empty()) throw UserError("Order access key required / 请输入订单访问密钥。");
  base_ = "/orders/" + order_;
  if (!session_) session_ = std::make_shared<HttpSession>(options_.http());
}

HttpResponse Cloud::request(HttpRequest req) {
  req.url = options_.api() + req.url;
  req.headers.emplace_back("X-Order-Token", token_.value);
  // The head is judged before any body byte is taken, so a refused download writes nothing.
  HeadCheck extra = std::move(req.on_head);
  req.on_head = [extra](const HttpResponse& head) {
    if (head.status >= 300) throw ServiceRefused(refusal_text(head.status), head.status);
    if (extra) extra(head);
  };
  const bool streamed = static_cast<bool>(req.sink);
  try {
    return session_->request(req);
  } catch (const HttpError& e) {
    // An answer too large for JSON is no answer of this service: internal, like a wrong shape.
    if (e.kind() == HttpError::Kind::TooLarge) throw;
    // A broken pack body is internal and leaves its partial file; every other answer that
    // does not arrive whole tells the seller to resume the same task.
    if (streamed && e.body_started()) throw;
    throw ServiceUnreachable(kInterrupted);
  }
}

Json Cloud::status() {
  HttpRequest req{.url = base_ + "/image-jobs"};
  req.max_body_bytes = kMaxJsonAnswer;
  const Json answer = parse_answer(request(std::move(req)), "order status");
  if (!need(answer, "jobs", "order status").is_array()) throw JsonError("order status has no job list");
  return answer;
}

std::string Cloud::upload(const std::filesystem::path& photo) {
  HttpRequest req{.method = "POST",
                  .url = base_ + "/files",
                  .files = {MultipartFile{"files", path_text(photo.filename()), path_text(photo)}}};
  req.max_body_bytes = kMaxJsonAnswer;
  req.fresh_connection = true;  // billable
  const Json answer = parse_answer(request(std::move(req)), "upload answer");
  const Json& files = need(answer, "files", "upload answer");
  if (!files.is_array() || files.empty()) throw JsonError("upload answer has no files");
  const Json& id = need(files.at(0), "id", "upload answer");
  if (id.is_null()) throw JsonError("upload answer has a null file ID");
  return without_key(id.is_string() ? id.get<std::string>() : text_form(id), token_.value, "upload answer's file ID");
}

std::string Cloud::submit(const Json& payload) {
  HttpRequest req{.method = "POST",
                  .url = base_ + "/image-jobs",
                  .headers = {{"Content-Type", "application/json"}},
                  .body = dump_json(payload, JsonLayout::OneLine)};
  req.max_body_bytes = kMaxJsonAnswer;
  req.fresh_connection = true;  // billable
  const Json answer = parse_answer(request(std::move(req)), "submission answer");
  const Json& job_id = need(answer, "job_id", "submission answer");
  // Any accepted job is kept, so a resume never submits again; its form is checked by the
  // download, before the ID goes into a path.
  if (!job_id.is_string() || job_id.get_ref<const std::string&>().empty())
    throw JsonError("submission answer has no job ID");
  // The job is paid for whatever its ID holds: an ID holding the order's key is kept only as the
  // mark that it was submitted (no job of the service's form), so the task needs the seller and
  // a resume never submits again.
  const std::string& id = job_id.get_ref<const std::string&>();
  return id.find(token_.value) == std::string::npos ? id : std::string(WITHHELD_JOB_ID);
}

std::filesystem::path Cloud::download(const std::string& job_id, const std::filesystem::path& folder) {
  // Checked before the ID goes into a request path or anything touches the disk.
  if (!valid_server_job_id(job_id)) throw UserError(INVALID_JOB_ID_TEXT);
  const std::filesystem::path target = folder / PACK_FILE;
  const std::filesystem::path part = folder / PACK_PART_FILE;
  std::unique_ptr<StreamFile> file;
  std::uint64_t total = 0;
  HttpRequest req{.url = base_ + "/image-jobs/" + job_id + "/files/" + PACK_FILE};
  req.on_head = [&](const HttpResponse&) {
    ensure_dir(folder);
    file = std::make_unique<StreamFile>(part);  // truncates an earlier partial file
  };
  req.sink = [&](std::string_view chunk) {
    if (total + chunk.size() > MAX_PACK_BYTES) throw UserError("Download exceeded safety size limit.");
    total += chunk.size();
    file->write(chunk);
  };
  try {
    request(std::move(req));
    file->close();
  } catch (const DiskFull&) {
    // A full disk keeps nothing of a pack that did not fit: the next download starts afresh.
    file.reset();
    std::error_code ec;
    std::filesystem::remove(part, ec);
    throw;
  }
  if (!is_zip_archive(part)) throw UserError("Invalid archive returned; use Resume to download again.");
  if (!rename_over(part, target)) throw FileError("cannot replace " + path_text(target));
  return target;
}

}  // namespace pictora
