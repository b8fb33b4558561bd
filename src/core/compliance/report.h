// Findings gathered per SKU, and their Markdown and CSV renderings.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/utils/json.h"

namespace pictora {

// Sort position of a severity: "block" 0, "warn" 1, "info" 2, anything else 9.
inline const std::map<std::string, int, std::less<>> SEVERITY_ORDER = {{"block", 0}, {"warn", 1}, {"info", 2}};
int severity_rank(std::string_view severity);

struct Finding {
  std::string rule_id;
  std::string rule_name;
  std::string severity;
  std::string field;
  std::string matched;
  std::string context;
  std::string reason;
  std::string fix;
  std::string platform;

  Json to_dict() const;
  friend bool operator==(const Finding&, const Finding&) = default;
};

class ComplianceReport {
 public:
  explicit ComplianceReport(std::string sku_id) : sku_id(std::move(sku_id)) {}

  std::string sku_id;
  std::vector<Finding> findings;

  void add(const std::vector<Finding>& more);
  void add(const Finding& one) { findings.push_back(one); }
  void merge(const ComplianceReport& other);

  bool blocked() const;
  int block_count() const;
  int warn_count() const;
  // By severity position, then field, then rule id (code point order); stable.
  std::vector<Finding> sorted_findings() const;
  Json to_dict() const;
};

// Reports keyed by SKU, in output order.
using Reports = std::vector<std::pair<std::string, ComplianceReport>>;

inline const std::vector<std::string> RISK_CSV_FIELDS = {"sku_id",    "severity", "platform", "field", "rule_id",
                                                         "rule_name", "matched",  "context",  "fix"};

std::string render_markdown(const Reports& reports, const Json* meta = nullptr);
std::vector<Json> flatten_for_csv(const Reports& reports);

}  // namespace pictora
