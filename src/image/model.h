// The segmentation model file: found in the models folder, verified by its SHA-256, and
// downloaded once when missing or wrong.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/utils/http.h"
#include "pictora/build_config.h"

namespace pictora {

inline constexpr const char* MODEL_FILE = "u2netp.onnx";
inline constexpr const char* MODEL_DOWNLOAD_FILE = "u2netp.download";
inline constexpr std::uint64_t MODEL_MAX_BYTES = 10'485'760;
inline constexpr const char* MODEL_TOO_LARGE = "Segmentation model download exceeded size limit.";
inline constexpr const char* MODEL_INTEGRITY_FAILED = "Segmentation model integrity check failed.";

// Where the model comes from and what it must be. Defaults are the build settings; tests
// point them at a local server and a fixture model.
struct ModelSource {
  std::string url = build::MODEL_URL;
  std::string sha256 = build::MODEL_SHA256;  // lowercase hexadecimal
  std::uint64_t max_bytes = MODEL_MAX_BYTES;
  HttpOptions http = default_http();
  // False for a check that must stay offline (the self-test): a missing or wrong model is a
  // ModelError, nothing is downloaded, created or written.
  bool download = true;

  static HttpOptions default_http() {
    HttpOptions o;
    o.ca_file = build::CA_FILE;
    o.connect_timeout_s = 15;
    o.read_timeout_s = 120;
    o.follow_redirects = true;
    o.buffer_size = 65536;
    return o;
  }
};

class ModelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The models folder from U2NET_HOME (created when missing); throws ModelError when unset.
std::filesystem::path models_dir();

// The path of a verified "u2netp.onnx", downloading it first when it is missing or its digest
// differs. A download goes to "u2netp.download" and replaces the model only after it verifies.
// Throws ModelError (size limit, integrity, HTTP status) or HttpError. Without `download`
// only a verified model already there is used.
std::filesystem::path model_path(const ModelSource& source = {});

inline constexpr const char* MODEL_NOT_HERE = "No verified segmentation model in the models folder.";

// Windows: the inference runtime is in place, the Visual C++ runtime it was built with is not.
inline constexpr const char* NEEDS_VC_RUNTIME =
    "Cutting out needs the Microsoft Visual C++ Redistributable (x64), 14.40 or later, which is not installed on "
    "this computer. Install it from https://aka.ms/vs/17/release/vc_redist.x64.exe and start Pictora again. / "
    "抠图需要 Microsoft Visual C++ 可再发行组件包 (x64) 14.40 或更高版本，这台电脑尚未安装。请从 "
    "https://aka.ms/vs/17/release/vc_redist.x64.exe 下载安装后再启动 Pictora。";

}  // namespace pictora
