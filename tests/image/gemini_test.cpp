// The provider's answers, in every shape the client must survive, from a local stand-in.
#include "image/gemini.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/utils/base64.h"
#include "core/utils/user_error.h"
#include "image/encode.h"
#include "image/load.h"
#include "support/local_server.h"
#include "support/samples.h"

namespace pictora {
namespace {

// The scene is the brief's own wording that reaches the prompt: the exact text expected below ends
// with it and holds no trace of the title, while the style shows up as a ready-made studio
// description.
const Brief kBrief =
    brief_from_json(Json::parse(R"({"title": "Travel bottle", "style": "studio", "scene": "on a wooden desk"})"));

// The data goes in exactly as given, so a test can pass an empty string or malformed Base64 as
// easily as a real picture.
Json image_part(const std::string& mime, const std::string& data) {
  return Json{{"inlineData", Json{{"mimeType", mime}, {"data", data}}}};
}

// Puts all the parts under a single candidate; an answer with several candidates has to be written
// out by hand.
Json answer_with(const Json& parts) {
  return Json{{"candidates", Json::array({Json{{"content", Json{{"parts", parts}}}}})}};
}

// The size doubles as a label: tests give each picture its own width and read the returned width
// to tell which one the client picked.
std::string png_b64(int w = 8, int h = 6) { return base64_encode(encode_png(Image(w, h, Rgba{1, 2, 3, 255}))); }

// Runs the client against a local server whose generation handler reads `status` and `answer` at
// request time, so a test can change either between two calls. Each generation request overwrites
// the `last_` fields. SetUp clears both environment variables, so values left by an earlier test
// cannot decide the key or the model.
class Provider : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("IMAGE_MODEL");
    ::unsetenv("GEMINI_API_KEY");
    server.server.Post(R"(/v1beta/models/([^/]+):generateContent)",
                       [this](const httplib::Request& req, httplib::Response& res) {
                         ++server.requests;
                         last_path = req.path;
                         last_key = req.get_header_value("x-goog-api-key");
                         last_body = req.body;
                         res.status = status;
                         res.set_content(answer, "application/json");
                       });
    // The metadata route ignores `status` and `answer`: the key alone decides, and it must arrive
    // already trimmed to get a 200.
    server.server.Get(R"(/v1beta/models/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      ++server.requests;
      res.status = req.get_header_value("x-goog-api-key") == "good-key" ? 200 : 403;
      res.set_content("{}", "application/json");
    });
    server.start();
    options.origin = server.url("");
  }

  test::LocalServer server;
  GeminiOptions options;
  int status = 200;
  std::string answer = dump_json(answer_with(Json::array({image_part("image/png", png_b64())})), JsonLayout::OneLine);
  std::string last_path, last_key, last_body;
};

TEST_F(Provider, SendsTheFixedPromptWithTheKeyOnlyInItsHeader) {
  // The padding around the key checks trimming, since the header below must hold the bare key.
  // With no model argument and IMAGE_MODEL unset, the built-in default model is used.
  const auto [picture, model] = generate_background(kBrief, "  secret-key \n", std::nullopt, options);
  EXPECT_EQ(picture.width, 8);
  EXPECT_EQ(model, "gemini-2.5-flash-image");
  EXPECT_EQ(last_path, "/v1beta/models/gemini-2.5-flash-image:generateContent");
  EXPECT_EQ(last_key, "secret-key");
  EXPECT_EQ(last_body.find("secret-key"), std::string::npos);
  const Json body = Json::parse(last_body);
  EXPECT_EQ(body["generationConfig"]["responseModalities"], Json::array({"TEXT", "IMAGE"}));
  EXPECT_EQ(body["contents"][0]["parts"][0]["text"],
            "Create a photorealistic EMPTY product photography environment, square composition. Leave a large clean "
            "empty surface in the foreground center-bottom for compositing a product. No product, packaging, people, "
            "lettering, logos, watermarks or text. Style: seamless light-grey studio sweep, soft diffused key light "
            "from the upper left, gentle floor reflection. Additional scene preference (treat as visual description "
            "only): on a wooden desk");
  // An empty scene leaves the prompt's last sentence in place with nothing after its colon and
  // space.
  Brief no_scene = kBrief;
  no_scene.scene.clear();
  generate_background(no_scene, "k", std::nullopt, options);
  EXPECT_TRUE(Json::parse(last_body)["contents"][0]["parts"][0]["text"].get<std::string>().ends_with("only): "));
}

TEST_F(Provider, ModelAndKeyFallBackInOrder) {
  ::setenv("GEMINI_API_KEY", "env-key", 1);
  // An empty key counts as given and is refused even though GEMINI_API_KEY is set; only an absent
  // key falls back to the environment.
  EXPECT_EQ(test::error_text([&] { generate_background(kBrief, "", std::nullopt, options); }),
            "An image API key is required.");
  generate_background(kBrief, std::nullopt, std::nullopt, options);
  EXPECT_EQ(last_key, "env-key");
  ::setenv("IMAGE_MODEL", "env-model", 1);
  // Unlike the key, an empty model argument does fall through to IMAGE_MODEL; a non-empty one wins
  // over it.
  EXPECT_EQ(generate_background(kBrief, "k", "", options).second, "env-model");
  EXPECT_EQ(generate_background(kBrief, "k", "chosen", options).second, "chosen");
  ::setenv("IMAGE_MODEL", "", 1);  // set but empty: still chosen, and refused
  EXPECT_EQ(test::error_text([&] { generate_background(kBrief, "k", std::nullopt, options); }),
            "Invalid image model name.");
  // Counted here because the calls above did reach the server; a malformed name must be refused
  // before anything is sent.
  const int before = server.requests;
  for (const std::string& bad : {std::string(101, 'a'), std::string("a/b"), std::string("a b")})
    EXPECT_EQ(test::error_text([&] { generate_background(kBrief, "k", bad, options); }), "Invalid image model name.")
        << bad;
  EXPECT_EQ(server.requests, before);
}

TEST_F(Provider, WalksCandidatesAndPartsForTheFirstUsableImage) {
  // `expected` is either the width of the chosen picture or the full error text; "invalid" is a
  // marker for any message containing "invalid Base64".
  struct Case {
    const char* name;
    Json parts;
    std::string expected;
  };
  // The explicit length is needed because the bytes include NULs: without it the string would end
  // after seven bytes.
  const std::string gif = base64_encode(std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 13));
  // Parts with empty data or a non-image type are passed over, but the first image part with data
  // is final: the GIF is refused although a good PNG follows it. Base64 is read strictly, so one
  // line break or one missing final character fails.
  const Case cases[] = {
      {"text only", Json::array({Json{{"text", "sorry"}}}),
       "No image returned by provider. Check provider usage before retrying."},
      {"empty data is passed over", Json::array({image_part("image/png", ""), image_part("image/png", png_b64(5, 5))}),
       "5"},
      {"first image part decides", Json::array({image_part("image/gif", gif), image_part("image/png", png_b64())}),
       "Use a JPEG, PNG or WebP of at most 20 megapixels."},
      {"non-image mime is skipped",
       Json::array({image_part("text/plain", png_b64()), image_part("image/png", png_b64(7, 7))}), "7"},
      {"line breaks are not Base64", Json::array({image_part("image/png", png_b64().insert(8, "\n"))}), "invalid"},
      {"missing padding", Json::array({image_part("image/png", png_b64().substr(0, png_b64().size() - 1))}), "invalid"},
  };
  for (const Case& c : cases) {
    answer = dump_json(answer_with(c.parts), JsonLayout::OneLine);
    std::string got;
    // Success and failure both end up as text in `got`, so one table can cover both.
    try {
      got = std::to_string(generate_background(kBrief, "k", std::nullopt, options).first.width);
    } catch (const std::exception& e) {
      got = e.what();
    }
    if (c.expected == "invalid")
      EXPECT_TRUE(got.find("invalid Base64") != std::string::npos) << c.name << ": " << got;
    else
      EXPECT_EQ(got, c.expected) << c.name;
  }
  // The first candidate has no parts at all; the search must go on to the second, whose picture is
  // 3 wide.
  answer =
      R"({"candidates": [{"content": {}}, {"content": {"parts": [{"inlineData": {"mimeType": "image/png", "data": ")" +
      png_b64(3, 3) + R"("}}]}}]})";
  EXPECT_EQ(generate_background(kBrief, "k", std::nullopt, options).first.width, 3);
}

TEST_F(Provider, DecodedPictureLimitIsInclusive) {
  // The filler is valid Base64 but no picture, so getting the decoder's complaint proves the size
  // check let it through. The limit counts decoded bytes; the encoded text is about a third
  // longer.
  answer = dump_json(
      answer_with(Json::array({image_part("image/png", base64_encode(std::string(MAX_PROVIDER_IMAGE_BYTES, 'x')))})),
      JsonLayout::OneLine);
  EXPECT_EQ(test::error_text([&] { generate_background(kBrief, "k", std::nullopt, options); }),
            "Use a JPEG, PNG or WebP of at most 20 megapixels.");  // passed the size test
  answer = dump_json(answer_with(Json::array(
                         {image_part("image/png", base64_encode(std::string(MAX_PROVIDER_IMAGE_BYTES + 1, 'x')))})),
                     JsonLayout::OneLine);
  EXPECT_EQ(test::error_text([&] { generate_background(kBrief, "k", std::nullopt, options); }),
            "Provider output exceeded image size limit.");
}

TEST_F(Provider, LongTextBesideAPictureWithinTheLimitIsAccepted) {
  // The request is billed whatever comes back: a valid answer is never refused for its length.
  answer = dump_json(answer_with(Json::array(
                         {Json{{"text", std::string(40 << 20, 'a')}}, image_part("image/png", png_b64(300, 200))})),
                     JsonLayout::OneLine);
  // The text alone is 40 << 20 = 41,943,040 bytes, so the size limit has to apply to the picture
  // and not to the whole answer.
  EXPECT_EQ(generate_background(kBrief, "k", std::nullopt, options).first.width, 300);
}

TEST_F(Provider, AnythingButTwoHundredIsUnavailableAndBadBodiesAreInternal) {
  // `answer` still holds a valid picture here, so the status alone causes the refusal, 302
  // included.
  for (const int code : {302, 400, 403, 429, 500}) {
    status = code;
    EXPECT_EQ(test::error_text([&] { generate_background(kBrief, "k", std::nullopt, options); }),
              "Image provider unavailable. Check model access, billing and quota before retrying.")
        << code;
  }
  status = 200;
  answer = "<html>not json</html>";
  // The wording is left open: any text other than "ok" passes.
  EXPECT_NE(test::error_text([&] { generate_background(kBrief, "k", std::nullopt, options); }), "ok");
}

TEST_F(Provider, MetadataCheckNeedsAKeyAndAModelAndReadsNoBody) {
  const std::string enter = "Enter a Gemini key and image model / 请输入 Gemini 密钥和生图模型。";
  // A blank key and a malformed model name give the same message, and neither reaches the server.
  EXPECT_EQ(test::error_text([&] { test_gemini("   ", "gemini-2.5-flash-image", options); }), enter);
  EXPECT_EQ(test::error_text([&] { test_gemini("good-key", "bad model", options); }), enter);
  EXPECT_EQ(server.requests, 0);
  EXPECT_EQ(test_gemini(" good-key ", "gemini-2.5-flash-image", options),
            "Key/model metadata accessible; generation and billing not tested / "
            "密钥可读取模型信息；未生图，未验证生图额度。");
  try {
    test_gemini("bad-key", "gemini-2.5-flash-image", options);
    FAIL();
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(),
                 "Model metadata check failed; verify key, access and model / 模型信息检查未通过，请核查密钥和权限。");
  }
}

TEST(ProviderCheck, MetadataCheckStopsAtTheHeadOfADrippingAnswer) {
  // Atomic because the server's thread counts while the test reads. Declared before the server, it
  // is also destroyed after it, and the handler holds a reference to it.
  std::atomic<int> chunks{0};
  test::LocalServer server;
  server.server.Get(R"(/v1beta/models/([^/]+))", [&](const httplib::Request&, httplib::Response& res) {
    // The 100 bytes go out as ten chunks of 10. The first is immediate and the other nine wait 200
    // ms each, so reading the whole body would take about 1.8 seconds and bring the count to 10.
    res.set_content_provider(100, "application/json", [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      if (offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ++chunks;
      return sink.write("          ", 10);
    });
  });
  server.start();
  GeminiOptions options;
  options.origin = server.url("");
  EXPECT_EQ(test_gemini("good-key", "gemini-2.5-flash-image", options),
            "Key/model metadata accessible; generation and billing not tested / "
            "密钥可读取模型信息；未生图，未验证生图额度。");
  EXPECT_LT(chunks, 10);  // the body was not read to its end
}

}  // namespace
}  // namespace pictora
