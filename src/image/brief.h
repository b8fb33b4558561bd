// The brief: the facts and choices of one batch, as every library past the JSON boundary sees it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/utils/json.h"

namespace pictora {

struct Brief {
  std::string sku;
  std::string title;
  std::string features;
  std::string dimensions;
  std::string scene;
  std::vector<std::string> platforms;  // image-template platform keys
  std::string style;
  bool facts_confirmed = false;
  bool rights_confirmed = false;

  friend bool operator==(const Brief&, const Brief&) = default;
};

// The brief's text fields in its order: member name, limit in code points, and where it lives.
struct BriefText {
  const char* key;
  std::size_t limit;
  std::string Brief::*member;
};
inline constexpr BriefText BRIEF_TEXTS[] = {{"sku", 80, &Brief::sku},
                                            {"title", 80, &Brief::title},
                                            {"features", 300, &Brief::features},
                                            {"dimensions", 100, &Brief::dimensions},
                                            {"scene", 400, &Brief::scene}};

// The stored form, members in the struct's order: what the ledger, the manifest and the cloud
// request hold.
Json to_json(const Brief& brief);

// Reads a brief as the JSON form has always been read: a missing or null member is empty
// (unticked, no platforms), a text member that is not text reads as its JSON text, a platform
// or style that is not text as empty (no template has that key), a confirmation by its
// truthiness. Never throws; what the JSON form itself gets wrong is brief_json_problems' part.
Brief brief_from_json(const Json& doc);

}  // namespace pictora
