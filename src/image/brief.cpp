/*
 * Converts a brief to and from JSON; both directions walk BRIEF_TEXTS, so a text field added to
 * that table is written and read with no change here.
 */
#include "image/brief.h"

namespace pictora {
namespace {

// The result points into `doc` and must not outlive it; a `doc` that is not an object gives
// nullptr for each key, which leaves brief_from_json with a default brief.
const Json* member(const Json& doc, const char* key) {
  if (!doc.is_object() || !doc.contains(key)) return nullptr;
  const Json& v = doc.at(key);
  return v.is_null() ? nullptr : &v;
}

std::string text_of(const Json* v) {
  if (!v) return "";
  return v->is_string() ? v->get<std::string>() : text_form(*v);
}

}  // namespace

Json to_json(const Brief& brief) {
  Json doc = Json::object();
  for (const BriefText& field : BRIEF_TEXTS) doc[field.key] = brief.*field.member;
  doc["platforms"] = brief.platforms;
  doc["style"] = brief.style;
  doc["facts_confirmed"] = brief.facts_confirmed;
  doc["rights_confirmed"] = brief.rights_confirmed;
  return doc;
}

Brief brief_from_json(const Json& doc) {
  Brief brief;
  for (const BriefText& field : BRIEF_TEXTS) brief.*field.member = text_of(member(doc, field.key));
  // Entries keep their positions: ["a", 5] reads as "a" and "", not as one platform.
  if (const Json* platforms = member(doc, "platforms"); platforms && platforms->is_array())
    for (const Json& p : *platforms) brief.platforms.push_back(p.is_string() ? p.get<std::string>() : "");
  if (const Json* style = member(doc, "style"); style && style->is_string()) brief.style = style->get<std::string>();
  const Json* facts = member(doc, "facts_confirmed");
  const Json* rights = member(doc, "rights_confirmed");
  brief.facts_confirmed = facts && truthy(*facts);
  brief.rights_confirmed = rights && truthy(*rights);
  return brief;
}

}  // namespace pictora
