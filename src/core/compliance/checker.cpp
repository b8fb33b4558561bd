#include "core/compliance/checker.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>
#include <unordered_map>

#include "core/compliance/undisguise.h"
#include "core/utils/c_handle.h"
#include "core/utils/files.h"
#include "core/utils/unicode.h"
#include "core/utils/utf8.h"

namespace pictora {
namespace {

// Bounds on one search, so that a catastrophic pattern in an edited rule file fails its rule's
// screen instead of hanging the window.
constexpr std::uint32_t kMatchLimit = 1'000'000;
constexpr std::uint32_t kDepthLimit = 10'000;
constexpr std::size_t kContextChars = 25;

// Python's whitespace, as a PCRE2 class: blanks in word-mode terms match a run of these.
constexpr std::string_view kSpaceClass =
    "[\\t-\\r\\x{1C}-\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}]";
constexpr std::string_view kWordClass = "[\\p{L}\\p{N}_]";

std::filesystem::path resolve_data_dir() noexcept {
  try {
    std::error_code ec;
    const std::filesystem::path dir = data_file("banned_terms.json").parent_path();
    const std::filesystem::path canonical = std::filesystem::canonical(dir, ec);
    return ec ? dir : canonical;
  } catch (...) {
    return {};
  }
}

std::string pcre2_message(int code) {
  PCRE2_UCHAR buf[256];
  pcre2_get_error_message(code, buf, sizeof buf);
  return reinterpret_cast<const char*>(buf);
}

std::string text_of(const Json& v) { return v.is_string() ? v.get<std::string>() : text_form(v); }

// A member as a list of values: a lone value counts as a list of one, null or absence as `absent`.
std::vector<Json> list_member(const Json& rule, const char* key, std::vector<Json> absent) {
  if (!rule.contains(key) || rule.at(key).is_null()) return absent;
  const Json& v = rule.at(key);
  if (v.is_array()) return std::vector<Json>(v.begin(), v.end());
  return {v};
}

std::string string_member(const Json& rule, const char* key, const std::string& absent) {
  if (!rule.contains(key) || rule.at(key).is_null()) return absent;
  return text_of(rule.at(key));
}

std::string rule_id(const Json& rule) {
  if (!rule.is_object() || !rule.contains("id")) throw ComplianceError("a rule in the rule file has no \"id\"");
  return text_of(rule.at("id"));
}

std::vector<std::string> texts_of(const Json& rule, const char* key) {
  std::vector<std::string> out;
  for (const Json& v : list_member(rule, key, {})) {
    if (!v.is_string())
      throw ComplianceError("rule " + rule_id(rule) + ": every entry of \"" + key + "\" must be text");
    utf8::require_valid(v.get_ref<const std::string&>(), "rule file");
    out.push_back(v.get<std::string>());
  }
  return out;
}

bool word_safe(std::string_view term) {
  if (term.empty()) return false;
  for (std::size_t pos = 0; pos < term.size();) {
    const char32_t cp = utf8::next(term, pos);
    if (!(uni::is_word(cp) || uni::is_space(cp) || cp == U'-' || cp == U'\'')) return false;
  }
  return true;
}

std::string escaped(char32_t cp) {
  if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9')) return std::string(1, char(cp));
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(cp));
  return buf;
}

// No word character before, the term with each blank as a whitespace run, no word character after.
std::string word_pattern(std::string_view term) {
  std::string p = "(?<!" + std::string(kWordClass) + ")";
  for (std::size_t pos = 0; pos < term.size();) {
    const char32_t cp = utf8::next(term, pos);
    p += cp == U' ' ? std::string(kSpaceClass) + "+" : escaped(cp);
  }
  return p + "(?!" + std::string(kWordClass) + ")";
}

int code_point_index(std::string_view text, std::size_t byte_offset) {
  return static_cast<int>(utf8::length(text.substr(0, byte_offset)));
}

// The sentence holding [begin, end): from after the last sentence end before it to the first
// after it. Sentences end at a line break, "!", "?", ";", their full-width forms, "。", and a
// "." followed by a blank ("No.1", "2.4 GHz" and "U.S.A" do not end one).
std::pair<std::size_t, std::size_t> sentence_around(std::string_view text, std::size_t begin, std::size_t end) {
  const auto ends_at = [&](std::size_t pos, std::size_t* length) {
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    *length = 1;
    if (c == '\n' || c == '!' || c == '?' || c == ';') return true;
    if (c == '.') return pos + 1 == text.size() || text[pos + 1] == ' ' || text[pos + 1] == '\n';
    for (const std::string_view mark : {"。", "！", "？", "；"})
      if (text.substr(pos, mark.size()) == mark) {
        *length = mark.size();
        return true;
      }
    return false;
  };
  std::size_t from = 0, to = text.size(), length = 0;
  for (std::size_t pos = 0; pos < begin; ++pos)
    if (ends_at(pos, &length)) from = pos + length;
  for (std::size_t pos = std::max(end, begin + 1); pos < text.size(); ++pos)
    if (ends_at(pos, &length)) {
      to = pos;
      break;
    }
  return {from, std::max(from, to)};
}

// Up to 25 characters either side of the match, trimmed, with dots where the text goes on.
std::string context_around(std::string_view text, std::size_t begin, std::size_t end) {
  const int length = static_cast<int>(utf8::length(text));
  const int from = std::max(0, code_point_index(text, begin) - static_cast<int>(kContextChars));
  const int to = std::min(length, code_point_index(text, end) + static_cast<int>(kContextChars));
  std::string context = from > 0 ? "..." : "";
  context += uni::strip(utf8::slice(text, static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
  if (to < length) context += "...";
  return context;
}

// A pattern with each "{{name}}" replaced by the named lexicon's alternation.
std::string expand_lexicons(const std::string& pattern, const std::map<std::string, std::string, std::less<>>& lexicons,
                            const std::string& owner) {
  std::string out;
  for (std::size_t pos = 0;;) {
    const std::size_t open = pattern.find("{{", pos);
    if (open == std::string::npos) return out + pattern.substr(pos);
    const std::size_t close = pattern.find("}}", open + 2);
    if (close == std::string::npos) return out + pattern.substr(pos);
    const std::string name = pattern.substr(open + 2, close - open - 2);
    const auto it = lexicons.find(name);
    if (it == lexicons.end()) throw ComplianceError(owner + ": no lexicon named \"" + name + "\"");
    out += pattern.substr(pos, open - pos) + it->second;
    pos = close + 2;
  }
}

}  // namespace

const std::filesystem::path DATA_DIR = resolve_data_dir();

namespace {
std::atomic<bool> g_jit{true};  // patterns compiled to machine code
}  // namespace

void screen_few_texts() { g_jit.store(false); }

namespace {

// Compiled code by pattern and options, kept for the process: every brief builds a new checker
// from the rule file, and a file read again (or edited) compiles only patterns it has not seen.
// Compiled code is read-only while matching, so checkers and threads share it.
std::shared_ptr<const pcre2_code> compiled_code(const std::string& source, std::uint32_t options,
                                                const std::string& rule) {
  static std::mutex mutex;
  static std::unordered_map<std::string, std::shared_ptr<const pcre2_code>> known;
  std::string key = std::to_string(options) + ":" + source;
  {
    const std::lock_guard lock(mutex);
    if (const auto it = known.find(key); it != known.end()) return it->second;
  }
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), options, &error, &offset, nullptr);
  if (!code)
    throw ComplianceError("rule " + rule + ": pattern does not compile at offset " + std::to_string(offset) + ": " +
                          pcre2_message(error));
  // Compiled once per process, the JIT's machine code pays for itself on the first brief.
  if (g_jit.load()) pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  std::shared_ptr<const pcre2_code> shared(code, c_deleter<pcre2_code_free>{});
  const std::lock_guard lock(mutex);
  if (known.size() > 4096) known.clear();  // rule files edited many times over
  return known.emplace(std::move(key), std::move(shared)).first->second;
}

}  // namespace

class CompiledPattern {
 public:
  CompiledPattern(const std::string& source, std::uint32_t options, const std::string& rule)
      : code_(compiled_code(source, options, rule)), rule_(rule) {
    // The limits bound a catastrophic pattern in an edited rule file.
    context_.reset(pcre2_match_context_create(nullptr));
    if (!context_) throw std::bad_alloc();
    pcre2_set_match_limit(context_.get(), kMatchLimit);
    pcre2_set_depth_limit(context_.get(), kDepthLimit);
  }

  // Patterns whose match anywhere in the sentence around a match clears it (the search then
  // goes on after it); and patterns whose match anywhere in the text clears every match in it
  // (a registration number printed once makes the claims of a registered product lawful).
  void set_unless(std::vector<std::shared_ptr<const CompiledPattern>> unless,
                  std::vector<std::shared_ptr<const CompiledPattern>> unless_text = {}) {
    unless_ = std::move(unless);
    unless_text_ = std::move(unless_text);
  }

  // Byte range of the leftmost match not cleared by its sentence, or nullopt.
  std::optional<std::pair<std::size_t, std::size_t>> find(std::string_view text) const {
    for (const auto& u : unless_text_)
      if (u->find_from(text, 0)) return std::nullopt;
    for (std::size_t from = 0; from <= text.size();) {
      const std::optional<std::pair<std::size_t, std::size_t>> match = find_from(text, from);
      if (!match || !cleared(text, *match)) return match;
      from = match->first + std::max<std::size_t>(1, utf8::sequence_length(text, match->first));
    }
    return std::nullopt;
  }

 private:
  std::optional<std::pair<std::size_t, std::size_t>> find_from(std::string_view text, std::size_t from) const {
    const c_ptr<pcre2_match_data, pcre2_match_data_free> md(pcre2_match_data_create_from_pattern(code_.get(), nullptr));
    if (!md) throw std::bad_alloc();
    // The text was checked as UTF-8 once by the caller.
    const auto match = [&](std::uint32_t options) {
      return pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from,
                         PCRE2_NO_UTF_CHECK | options, md.get(), context_.get());
    };
    int rc = match(0);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) rc = match(PCRE2_NO_JIT);  // the interpreter keeps its own stack
    std::optional<std::pair<std::size_t, std::size_t>> result;
    if (rc >= 0) {
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
      result = std::pair{static_cast<std::size_t>(ov[0]), static_cast<std::size_t>(ov[1])};
    }
    if (rc < 0 && rc != PCRE2_ERROR_NOMATCH)
      throw ComplianceError("rule " + rule_ + ": screening stopped: " + pcre2_message(rc));
    return result;
  }

  bool cleared(std::string_view text, std::pair<std::size_t, std::size_t> match) const {
    if (unless_.empty()) return false;
    const auto [begin, end] = sentence_around(text, match.first, match.second);
    const std::string_view sentence = text.substr(begin, end - begin);
    for (const auto& u : unless_)
      if (u->find_from(sentence, 0)) return true;
    return false;
  }

  std::vector<std::shared_ptr<const CompiledPattern>> unless_, unless_text_;

  std::shared_ptr<const pcre2_code> code_;
  c_ptr<pcre2_match_context, pcre2_match_context_free> context_;  // read-only while matching, so shared by threads
  std::string rule_;
};

ComplianceChecker::ComplianceChecker(const std::optional<std::filesystem::path>& rules_path) {
  const std::filesystem::path path = rules_path ? *rules_path : DATA_DIR / "banned_terms.json";
  // The file is read every time, so an edit counts at the next brief; the same bytes as last time
  // give the same checker, which is built once.
  const std::string bytes = read_file(path);
  static std::mutex mutex;
  static std::string last_bytes;
  static std::shared_ptr<const Loaded> last;
  {
    const std::lock_guard lock(mutex);
    if (last && bytes == last_bytes) {
      loaded_ = last;
      return;
    }
  }
  loaded_ = load(parse_json(bytes, path.string()), path.string());
  const std::lock_guard lock(mutex);
  last_bytes = bytes;
  last = loaded_;
}

std::shared_ptr<const ComplianceChecker::Loaded> ComplianceChecker::load(const Json& doc, const std::string& path) {
  auto loaded = std::make_shared<Loaded>();
  if (!doc.is_object()) throw ComplianceError(path + ": the rule file must be a JSON object");
  if (doc.contains("_meta") && doc.at("_meta").is_object()) loaded->meta = doc.at("_meta");
  if (doc.contains("rules")) {
    if (!doc.at("rules").is_array()) throw ComplianceError(path + ": \"rules\" must be a list");
    loaded->rules.assign(doc.at("rules").begin(), doc.at("rules").end());
  }
  if (doc.contains("lexicons")) {
    if (!doc.at("lexicons").is_object()) throw ComplianceError(path + ": \"lexicons\" must be an object");
    for (const auto& [name, entries] : doc.at("lexicons").items()) {
      Json holder = Json::object();
      holder["id"] = "lexicon " + name;
      holder["patterns"] = entries;
      std::string alternation;
      for (const std::string& entry : texts_of(holder, "patterns"))
        alternation += (alternation.empty() ? "" : "|") + expand_lexicons(entry, loaded->lexicons, "lexicon " + name);
      loaded->lexicons[name] = "(?:" + alternation + ")";
    }
  }
  for (const Json& rule : loaded->rules) loaded->_compiled[rule_id(rule)] = _compile(rule, loaded->lexicons);
  // What every screen asks of each rule, read once: a brief is screened seventeen times a copy.
  for (const Json& rule : loaded->rules) {
    RuleView view{rule_id(rule), {}, {}, nullptr};
    for (const Json& v : list_member(rule, "scope", {Json("all")}))
      if (v.is_string()) view.scopes.push_back(v.get<std::string>());
    for (const Json& v : list_member(rule, "platforms", {Json("*")}))
      if (v.is_string()) view.platforms.push_back(v.get<std::string>());
    view.patterns = &loaded->_compiled.at(view.id);
    loaded->views.push_back(std::move(view));
  }
  return loaded;
}

ComplianceChecker::~ComplianceChecker() = default;
ComplianceChecker::ComplianceChecker(ComplianceChecker&&) noexcept = default;
ComplianceChecker& ComplianceChecker::operator=(ComplianceChecker&&) noexcept = default;

std::vector<std::shared_ptr<const CompiledPattern>> ComplianceChecker::_compile(const Json& rule) {
  return _compile(rule, {});
}

std::vector<std::shared_ptr<const CompiledPattern>> ComplianceChecker::_compile(const Json& rule,
                                                                                const Lexicons& lexicons) {
  const std::string id = rule_id(rule);
  const std::string mode = string_member(rule, "match", "substring");
  std::vector<std::shared_ptr<const CompiledPattern>> out;
  if (mode == "none") return out;
  if (mode == "regex") {
    constexpr std::uint32_t kOptions = PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS;
    const auto compiled = [&](const char* member) {
      std::vector<std::shared_ptr<const CompiledPattern>> out;
      for (const std::string& p : texts_of(rule, member))
        out.push_back(std::make_shared<const CompiledPattern>(expand_lexicons(p, lexicons, id), kOptions, id));
      return out;
    };
    const std::vector<std::shared_ptr<const CompiledPattern>> unless = compiled("unless"),
                                                               unless_text = compiled("unless_text");
    for (const std::string& p : texts_of(rule, "patterns")) {
      auto pattern = std::make_shared<CompiledPattern>(expand_lexicons(p, lexicons, id), kOptions, id);
      pattern->set_unless(unless, unless_text);
      out.push_back(std::move(pattern));
    }
    return out;
  }
  for (const std::string& term : texts_of(rule, "terms")) {
    if (mode == "word" && word_safe(term))
      out.push_back(
          std::make_shared<const CompiledPattern>(word_pattern(term), PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS, id));
    else if (mode == "word")
      out.push_back(std::make_shared<const CompiledPattern>(term, PCRE2_LITERAL | PCRE2_UTF | PCRE2_CASELESS, id));
    else
      out.push_back(std::make_shared<const CompiledPattern>(term, PCRE2_LITERAL | PCRE2_UTF, id));
  }
  return out;
}

bool ComplianceChecker::_applies(const Json& rule, std::string_view scope, std::string_view platform) {
  const auto contains = [](const std::vector<Json>& list, std::string_view a, std::string_view b) {
    for (const Json& v : list)
      if (v.is_string() && (v.get_ref<const std::string&>() == a || v.get_ref<const std::string&>() == b)) return true;
    return false;
  };
  return contains(list_member(rule, "scope", {Json("all")}), "all", scope) &&
         contains(list_member(rule, "platforms", {Json("*")}), "*", platform);
}

std::vector<Finding> ComplianceChecker::check_text(std::optional<std::string_view> text, std::string_view scope,
                                                   std::string_view platform) const {
  return check_text(text, scope, platform, nullptr);
}

std::vector<Finding> ComplianceChecker::check_text(std::optional<std::string_view> text, std::string_view scope,
                                                   std::string_view platform, MatchMemo* memo) const {
  std::vector<Finding> findings;
  if (!text || text->empty()) return findings;
  const std::string_view t = *text;
  if (!memo || memo->empty()) utf8::require_valid(t, "screened text");
  const auto listed = [](const std::vector<std::string>& list, std::string_view any, std::string_view wanted) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& v) { return v == any || v == wanted; });
  };
  for (std::size_t r = 0; r < loaded_->rules.size(); ++r) {
    const RuleView& view = loaded_->views[r];
    if (!listed(view.scopes, "all", scope) || !listed(view.platforms, "*", platform)) continue;
    const Json& rule = loaded_->rules[r];
    for (const auto& pattern : *view.patterns) {
      std::optional<std::pair<std::size_t, std::size_t>> match;
      if (!memo) {
        match = pattern->find(t);
      } else if (const auto it = memo->find(pattern.get()); it != memo->end()) {
        match = it->second;
      } else {
        match = (*memo)[pattern.get()] = pattern->find(t);
      }
      if (!match) continue;
      findings.push_back(Finding{view.id, string_member(rule, "name", view.id), string_member(rule, "severity", "warn"),
                                 std::string(scope), std::string(t.substr(match->first, match->second - match->first)),
                                 context_around(t, match->first, match->second), string_member(rule, "reason", ""),
                                 string_member(rule, "fix", ""), std::string(platform)});
    }
  }
  return findings;
}

std::vector<Finding> screen_brief_text(const ComplianceChecker& checker, std::string_view text) {
  // All seventeen screens read the same text, so each pattern is searched once.
  ComplianceChecker::MatchMemo memo;
  std::vector<Finding> findings = checker.check_text(text, "input", "*", &memo);
  for (const std::string& scope : LISTING_SCOPES)
    for (const std::string& platform : COMPLIANCE_PLATFORMS) {
      std::vector<Finding> more = checker.check_text(text, scope, platform, &memo);
      findings.insert(findings.end(), more.begin(), more.end());
    }
  return findings;
}

std::vector<Finding> screen_brief_forms(const ComplianceChecker& checker, std::string_view text) {
  std::vector<Finding> findings = screen_brief_text(checker, text);
  const std::string folded = uni::fold_for_screening(text);
  if (folded != text) {
    std::vector<Finding> more = screen_brief_text(checker, folded);
    findings.insert(findings.end(), more.begin(), more.end());
  }
  const UndisguisedText plain = undisguise(text);
  if (plain.text != text && plain.text != folded)
    for (Finding& f : screen_brief_text(checker, plain.text)) {
      // Where the words stand in the copy tells where the seller typed them.
      const std::size_t at = plain.text.find(f.matched);
      if (!f.matched.empty() && at != std::string::npos) {
        const std::size_t begin = plain.from[at], end = plain.to[at + f.matched.size() - 1];
        f.matched = std::string(text.substr(begin, end - begin));
        f.context = context_around(text, begin, end);
      }
      findings.push_back(std::move(f));
    }
  return findings;
}

}  // namespace pictora
