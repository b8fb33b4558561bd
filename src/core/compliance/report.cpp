/*
 * Counts, sorts and renders the findings gathered for each SKU. A report keeps its findings in the
 * order they were added, and the dictionary, Markdown and CSV outputs each work from a sorted
 * copy. Whether a SKU is blocked is worked out from its findings on each call, so nothing needs
 * refreshing after an add or a merge. The Markdown report groups whole SKUs by that answer, while
 * the CSV rows stand for single findings.
 */
#include "core/compliance/report.h"

#include <algorithm>

namespace pictora {

int severity_rank(std::string_view severity) {
  // The map's std::less<> lets a string_view be looked up without building a string first.
  const auto it = SEVERITY_ORDER.find(severity);
  return it == SEVERITY_ORDER.end() ? 9 : it->second;
}

Json Finding::to_dict() const {
  return Json{{"rule_id", rule_id},  {"rule_name", rule_name}, {"severity", severity}, {"field", field},
              {"matched", matched},  {"context", context},     {"reason", reason},     {"fix", fix},
              {"platform", platform}};
}

// The argument must not be this report's own findings, since a vector cannot insert a range of
// itself. That is why merge copies first.
void ComplianceReport::add(const std::vector<Finding>& more) {
  findings.insert(findings.end(), more.begin(), more.end());
}

void ComplianceReport::merge(const ComplianceReport& other) {
  const std::vector<Finding> copy = other.findings;  // safe when merging a report into itself
  add(copy);
}

bool ComplianceReport::blocked() const { return block_count() > 0; }

// The comparison is exact: "Block" would not count, and severity_rank would put it at 9, after
// "info".
int ComplianceReport::block_count() const {
  return static_cast<int>(
      std::count_if(findings.begin(), findings.end(), [](const Finding& f) { return f.severity == "block"; }));
}

int ComplianceReport::warn_count() const {
  return static_cast<int>(
      std::count_if(findings.begin(), findings.end(), [](const Finding& f) { return f.severity == "warn"; }));
}

std::vector<Finding> ComplianceReport::sorted_findings() const {
  std::vector<Finding> sorted = findings;
  // UTF-8 byte order is code point order, so plain string comparison serves.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Finding& a, const Finding& b) {
    // A "block" on "title" comes before a "warn" on "bullets", because the field is compared only
    // between equal severities. Different unknown severities share position 9 and so go by field
    // too.
    const int ra = severity_rank(a.severity), rb = severity_rank(b.severity);
    if (ra != rb) return ra < rb;
    if (a.field != b.field) return a.field < b.field;
    return a.rule_id < b.rule_id;
  });
  return sorted;
}

// An "info" finding appears in the list but in neither count.
Json ComplianceReport::to_dict() const {
  Json list = Json::array();
  for (const Finding& f : sorted_findings()) list.push_back(f.to_dict());
  return Json{{"sku_id", sku_id},
              {"blocked", blocked()},
              {"block_count", block_count()},
              {"warn_count", warn_count()},
              {"findings", list}};
}

namespace {

// Writes one group of SKUs, or nothing, not even the heading, when the group is empty. All
// findings of a SKU are listed, so a blocked SKU shows its warnings here as well.
void section(std::vector<std::string>& lines, const std::string& title,
             const std::vector<const std::pair<std::string, ComplianceReport>*>& group) {
  if (group.empty()) return;
  lines.push_back("## " + title);
  lines.push_back("");
  for (const auto* entry : group) {
    lines.push_back("### " + entry->first);
    lines.push_back("");
    for (const Finding& f : entry->second.sorted_findings()) {
      // Whatever is not "block" gets the warning sign, "info" included.
      const std::string tag = f.severity == "block" ? "\U0001F6AB" : "\u26A0\uFE0F";
      // A "title" finding for amazon_us reads "title @amazon_us"; one for "*" reads just "title".
      const std::string place = f.platform == "*" ? f.field : f.field + " @" + f.platform;
      const std::string hit = f.matched.empty() ? "" : "`" + f.matched + "`";
      lines.push_back("- " + tag + " **" + f.rule_name + "** [" + place + "] " + hit);
      if (!f.context.empty()) lines.push_back("  - 上下文：" + f.context);
      if (!f.reason.empty()) lines.push_back("  - 原因：" + f.reason);
      if (!f.fix.empty()) lines.push_back("  - 修改建议：" + f.fix);
    }
    lines.push_back("");
  }
}

}  // namespace

std::string render_markdown(const Reports& reports, const Json* meta) {
  // The groups point into the caller's reports instead of copying them, which holds as long as the
  // reports stay unchanged during this call.
  std::vector<const std::pair<std::string, ComplianceReport>*> blocked, confirm;
  std::vector<std::string> clean;
  for (const auto& entry : reports) {
    const ComplianceReport& r = entry.second;
    // A SKU lands in one group at most, and blocked wins over warnings. One with nothing but
    // "info" findings is in no group and is not clean either, so the three numbers can add up to
    // less than the total.
    if (r.blocked())
      blocked.push_back(&entry);
    else if (r.warn_count() > 0)
      confirm.push_back(&entry);
    if (r.findings.empty()) clean.push_back(entry.first);
  }
  std::vector<std::string> lines = {
      "# Listing 合规风险报告",
      "",
      "- 检测 SKU 总数：**" + std::to_string(reports.size()) + "**",
      "- 必须修改（block）：**" + std::to_string(blocked.size()) + "**",
      "- 需人工确认（warn）：**" + std::to_string(confirm.size()) + "**",
      "- 无风险：**" + std::to_string(clean.size()) + "**",
  };
  // The metadata is optional: the pointer is tested first because it is null by default.
  if (meta && meta->is_object() && meta->contains("version") && truthy(meta->at("version")))
    lines.push_back("- 词库版本：`" + text_form(meta->at("version")) + "`");
  lines.insert(lines.end(), {"", "> block 项已被排除在上传模板之外，改完后重跑即可。", ""});
  section(lines, "必须修改", blocked);
  section(lines, "需人工确认", confirm);
  if (!clean.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < clean.size(); ++i) joined += (i ? ", `" : "`") + clean[i] + "`";
    lines.insert(lines.end(), {"## 无风险 SKU", "", joined, ""});
  }
  std::string text;
  // Line ends go between the lines only. The last entry is an empty string whichever sections were
  // written, so the text ends with one line end.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += "\n";
    text += lines[i];
  }
  return text;
}

// A SKU without findings gives no row. The keys have to match RISK_CSV_FIELDS, because write_csv
// leaves a column empty when a row lacks its name. The reason is not among them.
std::vector<Json> flatten_for_csv(const Reports& reports) {
  std::vector<Json> rows;
  for (const auto& [sku, report] : reports)
    for (const Finding& f : report.sorted_findings())
      rows.push_back(Json{{"sku_id", sku},
                          {"severity", f.severity},
                          {"platform", f.platform},
                          {"field", f.field},
                          {"rule_id", f.rule_id},
                          {"rule_name", f.rule_name},
                          {"matched", f.matched},
                          {"context", f.context},
                          {"fix", f.fix}});
  return rows;
}

}  // namespace pictora
