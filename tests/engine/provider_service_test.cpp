// The Gemini client against the development server over real TLS on loopback.
#include <gtest/gtest.h>

#include "core/utils/user_error.h"
#include "image/gemini.h"
#include "support/devserver.h"

namespace pictora {
namespace {

TEST(ProviderService, GeneratesOverTlsAndCountsEveryRequest) {
  test::DevServer server;
  GeminiOptions options;
  options.origin = server.origin();
  options.ca_file = server.ca_file();
  const Brief brief = brief_from_json(Json::parse(R"({"style": "studio", "scene": ""})"));
  const auto [picture, model] = generate_background(brief, test::kGeminiKey, std::nullopt, options);
  EXPECT_EQ(picture.width, 1024);
  EXPECT_EQ(model, "gemini-2.5-flash-image");
  EXPECT_EQ(server.stats()["generate_calls"], 1);

  // The fault sits on the server, so the same options and key are used again and only the answer
  // differs.
  server.faults(Json{{"status", 302}});  // a redirect is refused, not followed
  EXPECT_THROW(generate_background(brief, test::kGeminiKey, std::nullopt, options), std::runtime_error);
  // One more than before: the refused request reached the server once and was not tried again.
  EXPECT_EQ(server.stats()["generate_calls"], 2);

  // "Key/model" is nine characters long, so the rest of the message may change freely.
  EXPECT_EQ(test_gemini(test::kGeminiKey, "gemini-2.5-flash-image", options).substr(0, 9), "Key/model");
  EXPECT_THROW(test_gemini("other", "gemini-2.5-flash-image", options), UserError);

  // A copy without the development server's CA file, so the right key and model meet a certificate
  // that cannot be verified.
  GeminiOptions untrusted = options;
  untrusted.ca_file = "";
  try {
    test_gemini(test::kGeminiKey, "gemini-2.5-flash-image", untrusted);
    FAIL();
  } catch (const UserError&) {
    FAIL() << "a certificate that does not verify must be a transport failure";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpError::Kind::Tls);
    // The error text may end up on screen or in a log, so it must not carry the key.
    EXPECT_EQ(std::string(e.what()).find(test::kGeminiKey), std::string::npos);
  }
}

}  // namespace
}  // namespace pictora
