// The seller's own image provider: one text-only request for an empty background scene per
// local task, and a free metadata check for the Connection tab.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/utils/http.h"
#include "core/utils/json.h"
#include "image/brief.h"
#include "image/image.h"
#include "pictora/build_config.h"

namespace pictora {

inline constexpr std::size_t MAX_PROVIDER_IMAGE_BYTES = 20'971'520;

// Where the API lives and how it is reached; tests point it at a local substitute.
struct GeminiOptions {
  std::string origin = build::GEMINI_ORIGIN;
  std::string ca_file = build::CA_FILE;
  double connect_timeout_s = 15;
  double generate_read_timeout_s = 150;
  double metadata_read_timeout_s = 30;
  RateFloor rate_floor{};
};

// "[A-Za-z0-9._-]{1,100}" over the whole name.
bool valid_model_name(const std::string& model);

// The prompt for the brief's style (from the image templates) and scene preference.
std::string background_prompt(const Brief& brief, const Json& templates);

// The generation request was answered with another status than 200: the service refused it
// (quota, key, model) or failed. The status lets the caller say which.
class ProviderRefused : public std::runtime_error {
 public:
  explicit ProviderRefused(long http_status);
  long status;
};

// One generation request; returns the decoded background and the model actually used. A refusal
// raises ProviderRefused; every other failure is internal. Nothing is retried.
std::pair<Image, std::string> generate_background(const Brief& brief,
                                                  const std::optional<std::string>& api_key = std::nullopt,
                                                  const std::optional<std::string>& model = std::nullopt,
                                                  const GeminiOptions& options = {});

// Reads the model's metadata with the key; generates nothing. Returns the confirmation text or
// raises UserError (empty key, bad model, refused); transport failures are internal.
std::string test_gemini(const std::string& key, const std::string& model, const GeminiOptions& options = {});

}  // namespace pictora
