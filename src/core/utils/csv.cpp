// The CSV and TSV writers: kept apart from the file primitives, which the Windows platform
// layer builds on its own, because cleaning a field needs the Unicode library.
#include "core/utils/files.h"
#include "core/utils/text.h"

namespace pictora {
namespace {

void append_field(std::string& out, std::string_view field, char sep) {
  const bool quote = field.find_first_of(std::string{sep, '"', '\r', '\n'}) != std::string_view::npos;
  if (!quote) {
    out += field;
    return;
  }
  out.push_back('"');
  for (char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

void append_row(std::string& out, const std::vector<std::string>& fields, char sep) {
  // A lone empty field would be an empty line, which readers skip; quote it to keep the row.
  if (fields.size() == 1 && fields[0].empty()) {
    out += "\"\"\r\n";
    return;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out.push_back(sep);
    append_field(out, fields[i], sep);
  }
  out += "\r\n";
}

std::size_t write_delimited(const fs::path& path, std::span<const Json> rows,
                            const std::vector<std::string>& fieldnames, char sep) {
  if (path.has_parent_path()) ensure_dir(path.parent_path());
  std::string out;
  append_row(out, fieldnames, sep);
  std::vector<std::string> fields(fieldnames.size());
  for (const Json& row : rows) {
    for (std::size_t i = 0; i < fieldnames.size(); ++i) {
      const bool present = row.is_object() && row.contains(fieldnames[i]);
      fields[i] = present ? clean_field(row.at(fieldnames[i])) : std::string();
    }
    append_row(out, fields, sep);
  }
  write_file(path, out);
  return rows.size();
}

}  // namespace

std::size_t write_csv(const fs::path& path, std::span<const Json> rows, const std::vector<std::string>& fieldnames) {
  return write_delimited(path, rows, fieldnames, ',');
}

std::size_t write_tsv(const fs::path& path, std::span<const Json> rows, const std::vector<std::string>& fieldnames) {
  return write_delimited(path, rows, fieldnames, '\t');
}

}  // namespace pictora
