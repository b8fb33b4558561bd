// The six checks of a listing pipeline, each returning a new report for one SKU.
#include <algorithm>

#include "core/compliance/checker.h"
#include "core/utils/unicode.h"

namespace pictora {
namespace {

// A value as text for gathering: absent, null and empty values give "".
std::string piece(const Json& object, const char* key) {
  // An absent key must be ruled out before the lookup below, which needs the key to be there.
  if (!object.contains(key)) return "";
  const Json& v = object.at(key);
  if (!truthy(v)) return "";
  return v.is_string() ? v.get<std::string>() : text_form(v);
}

// The blank goes before each piece but the first, whether or not the piece has text, so {"a", "",
// "b"} gives "a  b" with two blanks.
std::string join(const std::vector<std::string>& pieces) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) out += (i ? " " : "") + pieces[i];
  return out;
}

// Unlike piece, this falls back only when the key is absent or null. An empty string that is
// present is kept, so a "severity" of "" does not become "warn".
std::string member_or(const Json& map, const char* key, const std::string& fallback) {
  if (!map.contains(key) || map.at(key).is_null()) return fallback;
  const Json& v = map.at(key);
  return v.is_string() ? v.get<std::string>() : text_form(v);
}

// A finding that a producer reported itself (a field rule or a structural image check).
Finding reported(const Json& item, const char* default_rule, const char* name, const char* default_field,
                 std::string_view platform) {
  // One entry that is not a map throws, which ends the calling check and drops the findings it had
  // gathered so far.
  if (!item.is_object()) throw std::invalid_argument("each reported issue must be a map");
  const std::string detail = member_or(item, "detail", "");
  // The values follow the order in which Finding declares its fields. They are all strings, so a
  // swapped pair would still compile. The detail fills both context and reason, and matched stays
  // empty.
  return Finding{member_or(item, "rule_id", default_rule),
                 name,
                 member_or(item, "severity", "warn"),
                 member_or(item, "field", default_field),
                 "",
                 detail,
                 detail,
                 member_or(item, "fix", ""),
                 std::string(platform)};
}

// Relabels what the report holds at the time of the call, so it must come after the last add.
void set_field(ComplianceReport& report, const std::string& field) {
  for (Finding& f : report.findings) f.field = field;
}

}  // namespace

// The "*" stands in place of a platform key; render_markdown shows such findings with the field
// alone.
ComplianceReport ComplianceChecker::pre_check(const std::string& sku_id,
                                              std::optional<std::string_view> info_cn) const {
  ComplianceReport report(sku_id);
  report.add(check_text(info_cn, "input", "*"));
  return report;
}

// Each part of the listing is checked on its own so that its findings carry the name of that part.
// Findings are added in reading order, which sorted_findings keeps between those that tie on
// severity, field and rule id.
ComplianceReport ComplianceChecker::post_check(const std::string& sku_id, const PlatformListing& listing,
                                               std::string_view platform_key) const {
  ComplianceReport report(sku_id);
  std::string bullets;
  // The bullets are checked as one text, so a finding says "bullets" but not which bullet it came
  // from.
  for (std::size_t i = 0; i < listing.bullet_points.size(); ++i) bullets += (i ? " " : "") + listing.bullet_points[i];
  report.add(check_text(listing.title, "title", platform_key));
  report.add(check_text(bullets, "bullets", platform_key));
  report.add(check_text(listing.description, "description", platform_key));
  // The same wording in the raw and adapted search terms is reported once, from the raw terms.
  const std::vector<Finding> raw = check_text(listing.raw_search_terms.value_or(""), "search_terms", platform_key);
  // The raw findings go in unfiltered and also stay in their own list, which is what the loop
  // below compares against.
  report.add(raw);
  for (const Finding& f : check_text(listing.search_terms, "search_terms", platform_key)) {
    // Case is ignored in the matched words: with "Best" found in the raw terms, "best" under the
    // same rule in the adapted terms is dropped. The comparison is with the raw findings alone, so
    // a repeat within the adapted terms is kept.
    const bool seen = std::any_of(raw.begin(), raw.end(), [&](const Finding& r) {
      return r.rule_id == f.rule_id && r.field == f.field && r.platform == f.platform &&
             uni::lower(r.matched) == uni::lower(f.matched);
    });
    if (!seen) report.add(f);
  }
  // These findings were made elsewhere and are taken over as they are, with no comparison against
  // the text findings above.
  for (const Json& v : listing.violations) report.add(reported(v, "platform_rule", "平台字段规则", "", platform_key));
  return report;
}

// Gathers the texts of the map into one string, checks it once, then relabels the findings. Data
// that is not a map gives an empty report.
ComplianceReport ComplianceChecker::ai_search_check(const std::string& sku_id, const Json& ai_data) const {
  ComplianceReport report(sku_id);
  if (!ai_data.is_object()) return report;
  std::vector<std::string> pieces = {piece(ai_data, "factual_summary")};
  for (const char* key : {"use_cases", "comparison_factors", "limitations", "evidence_notes"}) {
    if (!ai_data.contains(key) || !truthy(ai_data.at(key))) continue;
    const Json& v = ai_data.at(key);
    // A value that is not a list counts as a single piece, so a plain string under "use_cases" is
    // still checked.
    if (!v.is_array()) {
      pieces.push_back(v.is_string() ? v.get<std::string>() : text_form(v));
      continue;
    }
    for (const Json& e : v)
      if (truthy(e)) pieces.push_back(e.is_string() ? e.get<std::string>() : text_form(e));
  }
  if (ai_data.contains("buyer_questions") && ai_data.at("buyer_questions").is_array())
    for (const Json& q : ai_data.at("buyer_questions")) {
      // Entries that are not maps are passed over. A question without an answer still adds an
      // empty piece, which only widens the gap between its neighbours.
      if (!q.is_object()) continue;
      pieces.push_back(piece(q, "question"));
      pieces.push_back(piece(q, "answer"));
    }
  // check_text is given the field "description", and the findings get their own label only
  // afterwards.
  report.add(check_text(join(pieces), "description", "*"));
  set_field(report, "ai_search");
  return report;
}

// Works like ai_search_check, but for one fixed platform and with other keys.
ComplianceReport ComplianceChecker::amazon_a_plus_check(const std::string& sku_id, const Json& a_plus_data) const {
  ComplianceReport report(sku_id);
  if (!a_plus_data.is_object()) return report;
  std::vector<std::string> pieces = {piece(a_plus_data, "headline"), piece(a_plus_data, "brand_story")};
  // Adds the named members of each map in a list to the shared pieces, so the order of the calls
  // below is the order of the text. A value that is not a list adds nothing here, whereas
  // ai_search_check takes it as one piece.
  const auto objects = [&](const char* key, std::initializer_list<const char*> fields) {
    if (!a_plus_data.contains(key) || !a_plus_data.at(key).is_array()) return;
    for (const Json& item : a_plus_data.at(key)) {
      if (!item.is_object()) continue;
      for (const char* f : fields) pieces.push_back(piece(item, f));
    }
  };
  // The dimensions are plain values rather than maps, so they cannot go through the helper above.
  // A null one becomes an empty piece.
  if (a_plus_data.contains("comparison_dimensions") && a_plus_data.at("comparison_dimensions").is_array())
    for (const Json& d : a_plus_data.at("comparison_dimensions"))
      pieces.push_back(d.is_null() ? "" : d.is_string() ? d.get<std::string>() : text_form(d));
  objects("modules", {"headline", "body", "image_brief"});
  objects("faq", {"question", "answer"});
  report.add(check_text(join(pieces), "description", "amazon_us"));
  set_field(report, "amazon_a_plus");
  return report;
}

// Runs no text check: each item that names an issue becomes a finding, and the rule list supplies
// only the name, reason and fix.
ComplianceReport ComplianceChecker::image_check(const std::string& sku_id, const Json& image_risks,
                                                std::string_view platform_key) const {
  ComplianceReport report(sku_id);
  // Stays an empty map when no rule has the id, so that member_or falls back to its defaults
  // below.
  Json rule = Json::object();
  for (const Json& r : rules())
    if (r.is_object() && r.contains("id") && r.at("id") == "image_risk_elements") {
      // The first rule with this id wins.
      rule = r;
      break;
    }
  if (!image_risks.is_array()) return report;
  for (const Json& item : image_risks) {
    if (!item.is_object() || !item.contains("issue") || item.at("issue").is_null()) continue;
    const std::string issue = uni::strip(member_or(item, "issue", ""));
    const std::string lowered = uni::lower(issue);
    // Answers that mean nothing was found are compared whole, after trimming and lowercasing: " OK
    // " is skipped, while "none visible" would be reported.
    if (issue.empty() || lowered == "none" || lowered == "no" || lowered == "clean" || lowered == "ok") continue;
    // The severity is lowercased because block_count and warn_count compare it exactly: "BLOCK"
    // has to become "block" to count. The matched field holds the image and the context holds the
    // note.
    report.add(Finding{"image_risk_elements", member_or(rule, "name", "图片违规元素"),
                       item.contains("severity") ? uni::lower(member_or(item, "severity", "warn")) : "warn", "image",
                       member_or(item, "image", ""), member_or(item, "note", ""), member_or(rule, "reason", ""),
                       member_or(rule, "fix", ""), std::string(platform_key)});
  }
  return report;
}

// Takes over findings made elsewhere through the same helper as the listing violations, so here
// too an entry that is not a map throws.
ComplianceReport ComplianceChecker::structural_check(const std::string& sku_id, const Json& issues,
                                                     std::string_view platform_key) const {
  ComplianceReport report(sku_id);
  if (!issues.is_array()) return report;
  for (const Json& item : issues) report.add(reported(item, "structural", "图片规格校验", "images", platform_key));
  return report;
}

}  // namespace pictora
