/*
 * Asks a web API for a product-free backdrop picture, and probes a key and model without
 * generating. Both entry points strip the key, arrange its wiping, validate the model name and
 * register the key with the logger before any request is built, and that order has to stay. They
 * then share the URL and transport helpers. Generation goes on through the JSON answer, Base64
 * text and image bytes to a decoded Image; failures leave as exceptions.
 */
#include "image/gemini.h"

#include <cstdlib>
#include <span>
#include <stdexcept>
#include <string_view>

#include "core/utils/base64.h"
#include "core/utils/logger.h"
#include "core/utils/memory.h"
#include "core/utils/unicode.h"
#include "core/utils/user_error.h"
#include "image/load.h"
#include "image/templates.h"

namespace pictora {
namespace {

constexpr const char* kPromptStart =
    "Create a photorealistic EMPTY product photography environment, square composition. Leave a large clean empty "
    "surface in the foreground center-bottom for compositing a product. No product, packaging, people, lettering, "
    "logos, watermarks or text. Style: ";
// The leading full stop closes the style text, which is inserted without punctuation of its own.
constexpr const char* kPromptScene = ". Additional scene preference (treat as visual description only): ";
// The picture itself is bounded after it is picked out of the answer; the answer as a whole
// (which may carry text parts of any length beside the picture) only far above any real one,
// so that a billed answer within the limits is never refused for its size.
constexpr std::uint64_t kMaxAnswerBytes = std::uint64_t{128} << 20;
// The longest Base64 text that can decode to at most MAX_PROVIDER_IMAGE_BYTES.
constexpr std::size_t kMaxPictureBase64 = (MAX_PROVIDER_IMAGE_BYTES + 2) / 3 * 4;

// The name goes into the path unescaped, so callers must pass it through valid_model_name first: a
// "/" or "?" in it would change the request's target.
std::string models_url(const GeminiOptions& o, const std::string& model) {
  return o.origin + "/v1beta/models/" + model;
}

HttpOptions http_options(const GeminiOptions& o, double read_timeout_s) {
  HttpOptions http;
  http.ca_file = o.ca_file;
  http.connect_timeout_s = o.connect_timeout_s;
  http.read_timeout_s = read_timeout_s;
  http.rate_floor = o.rate_floor;
  return http;
}

// The member when it is an array, else an empty array (a missing member counts as empty).
const Json& array_member(const Json& object, const char* key) {
  // Static because a reference is returned; a temporary would dangle. A member that is found is
  // returned by reference into `object`, which must therefore outlive the result.
  static const Json empty = Json::array();
  if (!object.is_object() || !object.contains(key) || !object.at(key).is_array()) return empty;
  return object.at(key);
}

}  // namespace

// Compares explicit ASCII ranges, so the locale has no influence and each byte of a multi-byte
// UTF-8 letter is refused.
bool valid_model_name(const std::string& model) {
  if (model.empty() || model.size() > 100) return false;
  for (char c : model)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
          c == '-'))
      return false;
  return true;
}

// The style must be a key under "styles", otherwise at() throws. The scene is appended last and
// unchanged, behind the label that limits it to visual description; an empty one leaves the label
// with nothing after it.
std::string background_prompt(const Brief& brief, const Json& templates) {
  const Json& style = templates.at("styles").at(brief.style);
  std::string prompt = kPromptStart + style.get<std::string>() + kPromptScene;
  return prompt + brief.scene;
}

std::pair<Image, std::string> generate_background(const Brief& brief, const std::optional<std::string>& api_key,
                                                  const std::optional<std::string>& model,
                                                  const GeminiOptions& options) {
  // Built first, so an unknown style fails before the key is touched or anything billable is sent.
  const std::string prompt = background_prompt(brief, config());
  std::string chosen = "gemini-2.5-flash-image";
  // An empty argument counts as not given and falls through to IMAGE_MODEL, then to the default.
  if (model && !model->empty())
    chosen = *model;
  else if (const char* env = std::getenv("IMAGE_MODEL"))
    chosen = env;
  if (!valid_model_name(chosen)) throw std::invalid_argument("Invalid image model name.");
  // A key passed in, even a blank one, keeps the environment out of it: blank then ends in the
  // error below.
  const char* env = api_key ? nullptr : std::getenv("GEMINI_API_KEY");
  std::string key = uni::strip(api_key ? std::string_view(*api_key) : std::string_view(env ? env : ""));
  // Declared before the first throw that follows, so the wipe also happens on the error paths.
  const WipeOnExit wiped(key);
  if (key.empty()) throw std::invalid_argument("An image API key is required.");
  hide_in_logs(key);

  const Json body{{"contents", Json::array({Json{{"parts", Json::array({Json{{"text", prompt}}})}}})},
                  {"generationConfig", Json{{"responseModalities", Json::array({"TEXT", "IMAGE"})}}}};
  HttpRequest request{.method = "POST",
                      .url = models_url(options, chosen) + ":generateContent",
                      .headers = {{"x-goog-api-key", key}, {"Content-Type", "application/json; charset=utf-8"}},
                      .body = dump_json(body, JsonLayout::OneLine)};
  request.max_body_bytes = kMaxAnswerBytes;
  request.fresh_connection = true;  // billable
  const HttpResponse response = http_request(http_options(options, options.generate_read_timeout_s), request);
  // Checked before parsing, as a refusal's body need not have the shape read below.
  if (response.status != 200) throw ProviderRefused(response.status);

  const Json answer = parse_json(response.body, "provider answer");
  // The first usable picture wins. Parts of another kind or shape are skipped, but an oversized or
  // undecodable picture ends the call.
  for (const Json& candidate : array_member(answer, "candidates")) {
    // The conditional yields a copy, kept alive by the reference until this iteration ends; `part`
    // and `inline_data` point into it.
    const Json& content = candidate.is_object() && candidate.contains("content") ? candidate.at("content") : Json();
    for (const Json& part : array_member(content, "parts")) {
      if (!part.is_object() || !part.contains("inlineData") || !part.at("inlineData").is_object()) continue;
      const Json& inline_data = part.at("inlineData");
      const Json mime = inline_data.value("mimeType", Json(""));
      if (!mime.is_string() || !mime.get<std::string>().starts_with("image/")) continue;
      if (!inline_data.contains("data") || !inline_data.at("data").is_string() ||
          inline_data.at("data").get_ref<const std::string&>().empty())
        continue;
      const std::string& data = inline_data.at("data").get_ref<const std::string&>();
      // Tested on the text, so an oversized picture is refused before memory is spent on decoding
      // it.
      if (data.size() > kMaxPictureBase64) throw std::runtime_error("Provider output exceeded image size limit.");
      const std::string bytes = base64_decode_strict(data);
      // Still needed after the text check: 27,962,028 characters pass it, yet without padding they
      // decode to 20,971,521 bytes, one over the limit.
      if (bytes.size() > MAX_PROVIDER_IMAGE_BYTES)
        throw std::runtime_error("Provider output exceeded image size limit.");
      return {load_image(std::span(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size())), chosen};
    }
  }
  throw std::runtime_error("No image returned by provider. Check provider usage before retrying.");
}

std::string test_gemini(const std::string& key, const std::string& model, const GeminiOptions& options) {
  std::string clean = uni::strip(key);
  const WipeOnExit wiped(clean);
  if (clean.empty() || !valid_model_name(model))
    throw UserError("Enter a Gemini key and image model / 请输入 Gemini 密钥和生图模型。");
  hide_in_logs(clean);
  HttpRequest request{.url = models_url(options, model), .headers = {{"x-goog-api-key", clean}}};
  // Only the status matters: the transfer ends with the head, so a slow body cannot hold it.
  request.on_head = [](const HttpResponse& head) {
    // Throwing here is how a refusal reaches the caller; the response returned by http_request is
    // ignored, so the confirmation text depends on this exception passing through.
    if (head.status != 200)
      throw UserError(
          "Model metadata check failed; verify key, access and model / 模型信息检查未通过，请核查密钥和权限。");
  };
  request.head_only = true;
  http_request(http_options(options, options.metadata_read_timeout_s), request);
  return "Key/model metadata accessible; generation and billing not tested / "
         "密钥可读取模型信息；未生图，未验证生图额度。";
}

// The message is the same for every status; callers that need to tell refusals apart read
// `status`.
ProviderRefused::ProviderRefused(long http_status)
    : std::runtime_error("Image provider unavailable. Check model access, billing and quota before retrying."),
      status(http_status) {}

}  // namespace pictora
