/*
 * Runs the compliance checker over one text, given as an argument or read from a file, and prints
 * the findings. The output is a JSON list, or a Markdown report when --markdown names the entry to
 * file them under. Findings do not change the exit status, which is 0 in both forms.
 */
#include <iostream>

#include "args.h"
#include "commands.h"
#include "core/compliance/checker.h"
#include "core/utils/files.h"

namespace pictora::cli {

int screen_command(int argc, char** argv) {
  screen_few_texts();
  const Args args = Args::parse(argc, argv, 2, {"--scope", "--platform", "--rules", "--file", "--markdown"});
  const auto file = args.get("--file");
  // With --file no TEXT may be given; without it, exactly one must be.
  if (file ? !args.positional.empty() : args.positional.size() != 1)
    throw UsageError("screen takes either one TEXT or --file F");
  const std::string text = file ? read_file(path_from_text(*file)) : args.positional[0];
  const auto rules = args.get("--rules");
  const ComplianceChecker checker(rules ? std::optional(path_from_text(*rules)) : std::nullopt);
  const std::vector<Finding> findings =
      checker.check_text(text, args.get("--scope").value_or("input"), args.get("--platform").value_or("*"));
  if (const auto sku = args.get("--markdown")) {
    ComplianceReport report(*sku);
    report.add(findings);
    std::cout << render_markdown({{*sku, report}}, &checker.meta());
    return 0;
  }
  Json list = Json::array();
  for (const Finding& f : findings) list.push_back(f.to_dict());
  std::cout << dump_json(list, JsonLayout::Pretty, "\n") << "\n";
  return 0;
}

}  // namespace pictora::cli
