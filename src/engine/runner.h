// What a run of one task speaks to, gathered so that the window, the tools and the tests hand
// the runner their own: the status line, the cloud service, the image API and the poll's pacing.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "core/utils/json.h"
#include "engine/keys.h"
#include "image/brief.h"
#include "image/image.h"

namespace pictora {

class CloudClient;

// A text for the seller's status line; may be called from the worker thread.
using Emit = std::function<void(const std::string& text)>;
// Makes the cloud client of a run from the order ID and the order's access key.
using CloudFactory = std::function<std::unique_ptr<CloudClient>(const OrderId& order, const Secret& secret)>;
// Makes one background picture: (brief, api_key, model) -> (picture, model used).
using BackgroundProvider =
    std::function<std::pair<Image, std::string>(const Brief& brief, const Secret& api_key, const std::string& model)>;

// The poll's pacing: how long one run waits for a cloud job, and between status requests.
struct PollTiming {
  double deadline_s = 1800;
  double interval_s = 5;
};

// The defaults the window uses: the real cloud client and the Gemini request.
CloudFactory default_cloud_factory();
BackgroundProvider default_background_provider();

struct RunDeps {
  Emit say{};  // not "emit": Qt spells that keyword as a macro
  CloudFactory cloud = default_cloud_factory();
  BackgroundProvider background = default_background_provider();
  PollTiming timing{};
  // When given, receives the time spent inside the pack's render (for measuring the runner's
  // own cost).
  std::chrono::steady_clock::duration* render_time = nullptr;
};

}  // namespace pictora
