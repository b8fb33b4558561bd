// The compliance screen: a rule file of banned claims, risky wording and competitor terms,
// and the matcher that holds a text against it under one scope for one platform.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/compliance/report.h"
#include "core/utils/json.h"

namespace pictora {

// The folder holding the shipped rule file (beside the program, or its share/pictora),
// absolute with links resolved, fixed when the program loads.
extern const std::filesystem::path DATA_DIR;

// A rule file that cannot be used, or a pattern that exceeded its match limits.
class ComplianceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One compiled term or pattern of a rule (PCRE2, JIT where available).
class CompiledPattern;

// Listing fields that post_check reads.
struct PlatformListing {
  std::string title;
  std::vector<std::string> bullet_points;
  std::string description;
  std::string search_terms;
  std::optional<std::string> raw_search_terms;
  std::vector<Json> violations;  // maps with rule_id, severity, field, detail, fix
};

// Patterns are compiled to machine code by default, which a program screening brief after brief
// earns back at the first; a process that screens a text or two and ends (the command line)
// starts three times faster without. Call before the first checker is made.
void screen_few_texts();

class ComplianceChecker {
 public:
  // Reads and compiles the rule file (default: banned_terms.json in DATA_DIR). Throws
  // FileError, JsonError or ComplianceError; no checker exists then.
  explicit ComplianceChecker(const std::optional<std::filesystem::path>& rules_path = std::nullopt);
  ~ComplianceChecker();
  ComplianceChecker(ComplianceChecker&&) noexcept;
  ComplianceChecker& operator=(ComplianceChecker&&) noexcept;

  const Json& meta() const noexcept { return loaded_->meta; }
  const std::vector<Json>& rules() const noexcept { return loaded_->rules; }

  // Findings of one text under one scope for one platform: per applicable rule in file order,
  // per pattern in order, the leftmost match only. Throws utf8::Utf8Error for malformed text
  // and ComplianceError when a pattern exceeds its match limits.
  std::vector<Finding> check_text(std::optional<std::string_view> text, std::string_view scope,
                                  std::string_view platform = "*") const;

  // Leftmost match (byte range) per pattern, for screening one text many times.
  using MatchMemo = std::map<const CompiledPattern*, std::optional<std::pair<std::size_t, std::size_t>>>;
  // The same, reusing and filling `memo`, which belongs to one text only.
  std::vector<Finding> check_text(std::optional<std::string_view> text, std::string_view scope,
                                  std::string_view platform, MatchMemo* memo) const;

  // Named alternations of the rule file's "lexicons", for "{{name}}" in a rule's patterns.
  using Lexicons = std::map<std::string, std::string, std::less<>>;

  // The rule's patterns by its match mode; uses the rule alone. Besides the patterns of a
  // "regex" rule, its "unless" patterns are compiled: a match in a sentence where one of them
  // matches is not a finding (the supplement disclaimer is not a cure claim).
  static std::vector<std::shared_ptr<const CompiledPattern>> _compile(const Json& rule);
  static std::vector<std::shared_ptr<const CompiledPattern>> _compile(const Json& rule, const Lexicons& lexicons);
  static bool _applies(const Json& rule, std::string_view scope, std::string_view platform);

  ComplianceReport pre_check(const std::string& sku_id, std::optional<std::string_view> info_cn) const;
  ComplianceReport post_check(const std::string& sku_id, const PlatformListing& listing,
                              std::string_view platform_key) const;
  ComplianceReport ai_search_check(const std::string& sku_id, const Json& ai_data) const;
  ComplianceReport amazon_a_plus_check(const std::string& sku_id, const Json& a_plus_data) const;
  ComplianceReport image_check(const std::string& sku_id, const Json& image_risks,
                               std::string_view platform_key = "*") const;
  ComplianceReport structural_check(const std::string& sku_id, const Json& issues,
                                    std::string_view platform_key = "*") const;

 private:
  // Per rule, in file order: its id, scopes, platforms and patterns, as screening reads them.
  struct RuleView {
    std::string id;
    std::vector<std::string> scopes, platforms;
    const std::vector<std::shared_ptr<const CompiledPattern>>* patterns;
  };
  // The rule file as read and compiled: `meta`, `rules` and `_compiled` (patterns by rule id).
  // Read-only once built, so checkers built from the same bytes of the file share it.
  struct Loaded {
    Json meta = Json::object();
    std::vector<Json> rules;
    std::map<std::string, std::vector<std::shared_ptr<const CompiledPattern>>, std::less<>> _compiled;
    Lexicons lexicons;
    std::vector<RuleView> views;
  };
  static std::shared_ptr<const Loaded> load(const Json& doc, const std::string& path);
  std::shared_ptr<const Loaded> loaded_;
};

// The listing scopes and marketplace platforms of the rule file, in screening order.
inline const std::vector<std::string> LISTING_SCOPES = {"title", "description", "bullets", "search_terms"};
inline const std::vector<std::string> COMPLIANCE_PLATFORMS = {"amazon_us", "temu", "tiktok_shop_us",
                                                              "independent_site"};

// Every screen a brief passes: "input" for platform "*", then each listing scope (outer) for
// each platform (inner): seventeen calls, findings in call order.
std::vector<Finding> screen_brief_text(const ComplianceChecker& checker, std::string_view text);

// The same screens over the text as typed, its folded copy (uni::fold_for_screening) and its
// de-disguised copy (undisguise): a claim is found in whichever reads plainest. Findings of the
// de-disguised copy name the words as the seller typed them.
std::vector<Finding> screen_brief_forms(const ComplianceChecker& checker, std::string_view text);

}  // namespace pictora
