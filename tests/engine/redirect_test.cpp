// The one client that follows redirects, the model download, against the development server
// over real TLS: a redirect to another secure address is followed, one to plain HTTP never
// reaches the address it names.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/utils/digest.h"
#include "core/utils/files.h"
#include "image/model.h"
#include "support/devserver.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace pictora {
namespace {

TEST(ModelRedirect, ASecureDownloadFollowsSecureRedirectsOnlyAndNeverOneToPlainHttp) {
  const fs::path fixture = fs::path(PICTORA_FIXTURES) / "models" / "saliency.onnx";
  const std::string model = read_file(fixture);
  test::DevServer server({"--model", fixture.string()});
  // The plain peer would hand over the very model: only the redirect rule can refuse it.
  test::ScriptedServer plain(
      [&](const test::ScriptedServer::Request&, int) { return test::ScriptedServer::answer(200, model); });
  const std::pair<std::string, bool> cases[] = {
      {server.origin() + "/models/u2netp.onnx", true},
      {plain.origin() + "/models/u2netp.onnx", false},
  };
  for (const auto& [location, followed] : cases) {
    SCOPED_TRACE(location);
    test::TempDir models;
    ::setenv("U2NET_HOME", models.path().c_str(), 1);
    server.faults(Json{{"status", 302}, {"location", location}, {"path", "/image-jobs"}});
    ModelSource source;
    source.url = server.origin() + "/ecommerce-api/api/orders/" + test::kOrder + "/image-jobs";
    source.sha256 = sha256_hex(model);
    source.http.ca_file = server.ca_file();
    if (followed) {
      EXPECT_EQ(read_file(model_path(source)), model);
    } else {
      EXPECT_THROW(model_path(source), HttpError);
      EXPECT_FALSE(fs::exists(models / MODEL_FILE));
    }
  }
  EXPECT_TRUE(plain.lines().empty());
  ::unsetenv("U2NET_HOME");
}

}  // namespace
}  // namespace pictora
