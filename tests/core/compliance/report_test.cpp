/*
 * Checks how compliance findings are collected, ordered and written out, and how the checker turns
 * several kinds of input into such findings. The first tests build reports by hand, pass them to
 * the Markdown and CSV writers and compare the result with literal text or row values. The later
 * ones use a fixture that writes a tiny rule file to a temporary folder and loads a checker from
 * it, so their expected findings rest on two known rules and not on the shipped set. Platform "*"
 * marks a finding that is not tied to one marketplace.
 */
#include "core/compliance/report.h"

#include <gtest/gtest.h>

#include "core/compliance/checker.h"
#include "core/utils/files.h"
#include "support/temp_dir.h"

namespace pictora {
namespace {

// Severity has no default because the sorting and counting tests depend on it; the other texts are
// fixed fillers. The values are positional and nearly all strings, so a change in the member order
// of Finding would shift them without a compile error.
Finding finding(const std::string& severity, const std::string& field = "title", const std::string& rule = "r",
                const std::string& platform = "*") {
  return Finding{rule, "Rule " + rule, severity, field, "m", "ctx", "why", "fix", platform};
}

TEST(ComplianceReport, CountsAndSortsBySeverityThenFieldThenRule) {
  ComplianceReport report("SKU-1");
  // Rule "b" is added first and also sorts before "z" by id, so getting the block at index 0 shows
  // that severity outranks both the rule id and the order of adding.
  report.add({finding("warn", "title", "b"), finding("block", "title", "z")});
  EXPECT_TRUE(report.blocked());
  EXPECT_EQ(report.block_count(), 1);
  EXPECT_EQ(report.warn_count(), 1);
  EXPECT_EQ(report.sorted_findings()[0].severity, "block");

  // Known severities rank block, warn, info; "critical" and "Block" are unknown and share the last
  // place. Those two also agree in field and rule, so they keep the order in which they were
  // added. Among the warnings, field decides first (b before z), then rule id (x before y).
  ComplianceReport mixed("SKU-2");
  mixed.add({finding("critical", "a", "1"), finding("info"), finding("Block", "a", "1"), finding("warn", "z"),
             finding("warn", "b", "y"), finding("warn", "b", "x")});
  std::vector<std::string> order;
  for (const Finding& f : mixed.sorted_findings()) order.push_back(f.severity + ":" + f.field + ":" + f.rule_id);
  EXPECT_EQ(order, (std::vector<std::string>{"warn:b:x", "warn:b:y", "warn:z:r", "info:title:r", "critical:a:1",
                                             "Block:a:1"}));
  EXPECT_FALSE(mixed.blocked());                      // "Block" is not "block"
  EXPECT_EQ(mixed.findings[0].severity, "critical");  // stored order is unchanged

  // Two findings plus six make eight. The unknown "Block" adds nothing to block_count, which stays
  // 1, while the warnings go from 1 to 1 + 3 = 4. The dictionary lists findings in sorted order,
  // so "z" leads although "b" was added before it.
  report.merge(mixed);
  EXPECT_EQ(report.findings.size(), 8u);
  const Json d = report.to_dict();
  EXPECT_EQ(d["block_count"], 1);
  EXPECT_EQ(d["warn_count"], 4);
  EXPECT_EQ(d["findings"][0]["rule_id"], "z");
}

TEST(RenderMarkdown, WritesGroupsEntriesAndFullWidthPunctuationExactly) {
  // One SKU for each way a report can be classed. A1 has a block and a warning but counts just as
  // blocked, with both entries under one heading. D4 has nothing but an info finding: it is in the
  // total of 4, yet in none of the three groups, which is why they add up to 3.
  ComplianceReport blocked("A1"), warned("B2"), clean("C3"), info_only("D4");
  blocked.add(
      Finding{"fda", "FDA claims", "block", "title", "FDA", "FDA approved", "Needs approval", "Remove it", "*"});
  // A finding for one marketplace shows it after the field, as in [bullets @temu]; "*" is not
  // printed. The blank after the bracket in this entry's expected line is part of the exact text,
  // so an editor that trims blanks would break the comparison.
  blocked.add(Finding{"rule", "Platform rule", "warn", "bullets", "", "", "", "", "temu"});
  warned.add(Finding{"eco", "Eco claims", "warn", "input", "eco-friendly", "", "", "Qualify it", "*"});
  info_only.add(finding("info"));
  const Reports reports = {{"A1", blocked}, {"B2", warned}, {"C3", clean}, {"D4", info_only}};
  const Json meta{{"version", "2026.12-1"}};
  EXPECT_EQ(render_markdown(reports, &meta),
            "# Listing 合规风险报告\n"
            "\n"
            "- 检测 SKU 总数：**4**\n"
            "- 必须修改（block）：**1**\n"
            "- 需人工确认（warn）：**1**\n"
            "- 无风险：**1**\n"
            "- 词库版本：`2026.12-1`\n"
            "\n"
            "> block 项已被排除在上传模板之外，改完后重跑即可。\n"
            "\n"
            "## 必须修改\n"
            "\n"
            "### A1\n"
            "\n"
            "- \U0001F6AB **FDA claims** [title] `FDA`\n"
            "  - 上下文：FDA approved\n"
            "  - 原因：Needs approval\n"
            "  - 修改建议：Remove it\n"
            "- \u26A0\uFE0F **Platform rule** [bullets @temu] \n"
            "\n"
            "## 需人工确认\n"
            "\n"
            "### B2\n"
            "\n"
            "- \u26A0\uFE0F **Eco claims** [input] `eco-friendly`\n"
            "  - 修改建议：Qualify it\n"
            "\n"
            "## 无风险 SKU\n"
            "\n"
            "`C3`\n");
}

TEST(RenderMarkdown, EmptySetAndMissingVersionWriteOnlyTheHeader) {
  const std::string expected =
      "# Listing 合规风险报告\n\n- 检测 SKU 总数：**0**\n- 必须修改（block）：**0**\n- 需人工确认（warn）：**0**\n"
      "- 无风险：**0**\n\n> block 项已被排除在上传模板之外，改完后重跑即可。\n";
  // With no meta at all the version line is left out, and the same text must come back when meta
  // lacks the key. No group heading is written for a group without SKUs.
  EXPECT_EQ(render_markdown({}), expected);
  const Json no_version{{"other", 1}}, empty_version{{"version", ""}};
  EXPECT_EQ(render_markdown({}, &no_version), expected);
  EXPECT_EQ(render_markdown({}, &empty_version), expected);
  // The name printed is the map key, not the one the report was built with: the report called
  // "ignored" appears as X.
  const Reports two_clean = {{"X", ComplianceReport("ignored")}, {"Y", ComplianceReport("Y")}};
  EXPECT_NE(render_markdown(two_clean).find("## 无风险 SKU\n\n`X`, `Y`\n"), std::string::npos);
}

TEST(FlattenForCsv, OneRowPerFindingInSortedOrderWithoutTheReason) {
  ComplianceReport r("ignored");
  r.add({finding("warn", "b"), finding("block", "a")});
  // A report without findings adds no row, so EMPTY is absent and the two rows both belong to
  // SKU-9. That id comes from the map key, since the report itself was built as "ignored".
  const std::vector<Json> rows = flatten_for_csv({{"SKU-9", r}, {"EMPTY", ComplianceReport("EMPTY")}});
  ASSERT_EQ(rows.size(), 2u);
  std::vector<std::string> keys;
  // Comparing the collected keys as a list checks their order as well as their presence, which
  // works because Json keeps members in insertion order.
  for (const auto& [k, v] : rows[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, RISK_CSV_FIELDS);
  EXPECT_EQ(rows[0]["sku_id"], "SKU-9");
  EXPECT_EQ(rows[0]["severity"], "block");
  EXPECT_EQ(rows[0]["context"], "ctx");
  EXPECT_EQ(rows[0]["fix"], "fix");
}

class Checks : public ::testing::Test {
 protected:
  // The rule file must be on disk before the checker is built from its path. The first rule
  // matches a phrase in text; the second has match "none" and is there for image_check, which
  // takes its reason "r" from it.
  void SetUp() override {
    write_json(
        dir / "rules.json",
        Json{{"rules",
              Json::array(
                  {Json{{"id", "best_seller"}, {"match", "word"}, {"terms", {"best seller"}}, {"severity", "block"}},
                   Json{{"id", "image_risk_elements"}, {"match", "none"}, {"reason", "r"}}})}});
    checker = std::make_unique<ComplianceChecker>(dir / "rules.json");
  }
  // Declared before the checker so that it is destroyed after it, and the folder outlives the
  // object that was loaded from it.
  test::TempDir dir;
  std::unique_ptr<ComplianceChecker> checker;
};

TEST_F(Checks, PostCheckReportsSearchTermsOnceFromTheRawTerms) {
  // The two search term values differ just in letter case. The expected "search_terms:Best Seller"
  // therefore tells which of them was screened, and its single appearance shows that the other
  // adds no second finding.
  PlatformListing listing{
      "Best Seller mug", {"a", "best seller"}, "desc",
      "best seller",     "Best Seller",        {Json{{"detail", "title too long"}, {"field", "title"}}}};
  const ComplianceReport r = checker->post_check("S", listing, "temu");
  std::vector<std::string> got;
  for (const Finding& f : r.findings) got.push_back(f.field + ":" + f.matched + ":" + f.platform);
  EXPECT_EQ(got, (std::vector<std::string>{"title:Best Seller:temu", "bullets:best seller:temu",
                                           "search_terms:Best Seller:temu", "title::temu"}));
  // Problems already recorded in the listing follow the word matches. They have no matched text,
  // and their detail fills both context and reason.
  const Finding& v = r.findings.back();
  EXPECT_EQ(v.rule_id, "platform_rule");
  EXPECT_EQ(v.rule_name, "平台字段规则");
  EXPECT_EQ(v.context, "title too long");
  EXPECT_EQ(v.reason, "title too long");
}

TEST_F(Checks, ImageAndStructuralChecksTurnReportedIssuesIntoFindings) {
  // Answers that mean no problem are dropped whatever their case or outer blanks, as are entries
  // without an issue and entries that are not objects. One of six remains, and its severity
  // "BLOCK" is stored in lower case, so it does block.
  const Json risks = Json::array(
      {Json{{"issue", " OK "}}, Json{{"issue", "No"}}, Json{{"issue", ""}}, Json{{"image", 3}}, "not an object",
       Json{{"issue", "logo on product"}, {"image", "main"}, {"severity", "BLOCK"}, {"note", "n"}}});
  const ComplianceReport images = checker->image_check("S", risks);
  ASSERT_EQ(images.findings.size(), 1u);
  EXPECT_EQ(images.findings[0],
            (Finding{"image_risk_elements", "图片违规元素", "block", "image", "main", "n", "r", "", "*"}));
  EXPECT_TRUE(images.blocked());

  // Unlike image_check, this check keeps the severity as it was given. "BLOCK" is not "block", so
  // the report does not count as blocked.
  const ComplianceReport structural =
      checker->structural_check("S", Json::array({Json{{"severity", "BLOCK"}, {"detail", "too small"}}}), "amazon_us");
  ASSERT_EQ(structural.findings.size(), 1u);
  EXPECT_EQ(structural.findings[0],
            (Finding{"structural", "图片规格校验", "BLOCK", "images", "", "too small", "too small", "", "amazon_us"}));
  EXPECT_FALSE(structural.blocked());
}

TEST_F(Checks, AiSearchAndAplusGatherPiecesAndRelabelTheField) {
  EXPECT_TRUE(checker->ai_search_check("S", Json::array({"best seller"})).findings.empty());
  // Null values, numbers and a bare string among the questions must be tolerated; they neither
  // throw nor add findings.
  const Json ai{{"factual_summary", "A mug"},
                {"use_cases", {"", 0, false, nullptr, "best"}},
                {"buyer_questions", {Json{{"question", "seller?"}, {"answer", nullptr}}, "skip"}}};
  // "best" (a use case) and "seller?" (a question) meet across the blank that joins them.
  const ComplianceReport r = checker->ai_search_check("S", ai);
  ASSERT_EQ(r.findings.size(), 1u);
  // Once the pieces are joined, a match can span several of them, so the finding carries one label
  // for the whole block instead of a piece's name.
  EXPECT_EQ(r.findings[0].field, "ai_search");
  EXPECT_EQ(r.findings[0].platform, "*");

  // The headline and the first question join to "Best seller" in the same way, but this content
  // belongs to one marketplace, so the platform is fixed to amazon_us.
  const Json aplus{{"headline", "Best"}, {"faq", {Json{{"question", "seller"}}}}};
  const ComplianceReport a = checker->amazon_a_plus_check("S", aplus);
  ASSERT_EQ(a.findings.size(), 1u);
  EXPECT_EQ(a.findings[0].field, "amazon_a_plus");
  EXPECT_EQ(a.findings[0].platform, "amazon_us");
  EXPECT_TRUE(checker->amazon_a_plus_check("S", "text").findings.empty());
}

}  // namespace
}  // namespace pictora
