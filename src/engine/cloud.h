// Client of the maker's cloud order service: upload a photo, submit a job, list the order's
// jobs, download the finished pack. Every answer is untrusted; every refusal and transport
// failure becomes a seller's text or an internal failure, and nothing is ever retried here.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/utils/http.h"
#include "core/utils/json.h"
#include "engine/errors.h"
#include "engine/keys.h"

namespace pictora {

inline constexpr std::uint64_t MAX_PACK_BYTES = 314'572'800;
inline constexpr const char* PACK_FILE = "product-image-pack.zip";
inline constexpr const char* PACK_PART_FILE = "product-image-pack.part";

// How the service is reached; tests point it at the local substitute.
struct CloudOptions {
  std::string origin = ORIGIN;  // API = origin + "/ecommerce-api/api"
  std::string ca_file = build::CA_FILE;
  double connect_timeout_s = 15;
  double read_timeout_s = 60;
  RateFloor rate_floor{};

  std::string api() const { return origin + "/ecommerce-api/api"; }
  HttpOptions http() const;
};

// A refused answer (status 300 or more): the seller's text for the status, and the status.
class ServiceRefused : public UserError {
 public:
  ServiceRefused(const std::string& text, long status) : UserError(text), status(status) {}
  long status;
};

// The service could not be reached, or its answer did not arrive whole.
class ServiceUnreachable : public UserError {
 public:
  using UserError::UserError;
};

bool valid_order_id(const std::string& order);    // "PT-[A-Za-z0-9-]{6,60}"
bool valid_server_job_id(const std::string& id);  // "IMG-[a-f0-9]{24}"
// What the seller reads for a job ID of any other form: no pack can be collected under it.
inline constexpr const char* INVALID_JOB_ID_TEXT = "Invalid server job ID.";
// What is stored for a submitted job whose ID held the order's key: never a valid job ID.
inline constexpr const char* WITHHELD_JOB_ID = "withheld: the service's job ID held the order key";

// A job's status in the service's order status answer: the service's own words, not a task's.
inline constexpr const char* CLOUD_JOB_COMPLETED = "completed";
inline constexpr const char* CLOUD_JOB_FAILED = "failed";

// What the job runner needs of a cloud client; Cloud is the real one, tests supply others.
class CloudClient {
 public:
  virtual ~CloudClient() = default;
  virtual std::string upload(const std::filesystem::path& photo) = 0;
  virtual std::string submit(const Json& payload) = 0;
  virtual Json status() = 0;
  virtual std::filesystem::path download(const std::string& job_id, const std::filesystem::path& folder) = 0;
};

class Cloud : public CloudClient {
 public:
  // Checks the order ID form and that the access key is not blank; makes no request.
  Cloud(const OrderId& order, const Secret& token, std::shared_ptr<HttpSession> session = nullptr,
        CloudOptions options = {});

  const std::string& order() const noexcept { return order_; }

  // One request to API + path with the order's token; an answer of 300 or more raises the
  // UserError for its status. A transport failure raises "Cloud connection interrupted ...",
  // except while a streamed body (the pack) is being read: that one is internal.
  HttpResponse request(HttpRequest request);

  Json status() override;                                           // the order's job list
  std::string upload(const std::filesystem::path& photo) override;  // the file ID, never holding the key
  std::string submit(const Json& payload) override;                 // the job ID, non-empty, never holding the key
  std::filesystem::path download(const std::string& job_id, const std::filesystem::path& folder) override;

 private:
  std::string order_;
  Secret token_;
  std::string base_;
  CloudOptions options_;
  std::shared_ptr<HttpSession> session_;
};

}  // namespace pictora
