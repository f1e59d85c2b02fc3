// The CSV writer on arbitrary rows: what a spreadsheet reads back must be exactly the fields, the
// quoting decision must be the writer's own rule, and the buffer size must not change the bytes.
// Input: fields separated by NUL bytes, grouped into rows of 13; the first byte picks the buffer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "records/csv_writer.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "csv_writer_fuzz: %s\n", what);
  std::abort();
}

// A strict reader of the dialect: LF row ends, quoted fields with doubled quotes.
bool readCSV(std::string_view in, std::vector<std::vector<std::string>>& rows) {
  std::vector<std::string> row;
  std::string field;
  size_t i = 0;
  while (i < in.size()) {
    if (in[i] == '"') {
      ++i;
      for (;;) {
        if (i >= in.size()) return false;
        if (in[i] == '"') {
          if (i + 1 < in.size() && in[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += in[i++];
      }
      if (i >= in.size() || (in[i] != ',' && in[i] != '\n')) return false;
    } else {
      while (i < in.size() && in[i] != ',' && in[i] != '\n') {
        if (in[i] == '"' || in[i] == '\r') return false;
        field += in[i++];
      }
      if (i >= in.size()) return false;  // every row ends with LF
    }
    row.push_back(std::move(field));
    field.clear();
    if (in[i++] == '\n') {
      rows.push_back(std::move(row));
      row.clear();
    }
  }
  return row.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t bufferSize = 1 + data[0] % 64;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string_view> fields;
  for (;;) {
    const size_t nul = rest.find('\0');
    fields.push_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  while (fields.size() % 13 != 0) fields.emplace_back();

  std::string small, big;
  size_t smallWrites = 0;
  norvu::CsvWriter a(
      [&](std::string_view b) {
        small.append(b);
        ++smallWrites;
        return true;
      },
      bufferSize);
  norvu::CsvWriter b(
      [&](std::string_view s) {
        big.append(s);
        return true;
      },
      4096);
  for (size_t r = 0; r < fields.size(); r += 13) {
    a.writeRow(&fields[r], 13);
    b.writeRow(&fields[r], 13);
  }
  a.flush();
  b.flush();
  check(small == big, "the buffer size changes the output");

  std::vector<std::vector<std::string>> rows;
  check(readCSV(small, rows), "the output is not well-formed CSV");
  check(rows.size() * 13 == fields.size(), "wrong number of rows");
  for (size_t r = 0; r < rows.size(); ++r) {
    check(rows[r].size() == 13, "a row without 13 fields");
    for (size_t f = 0; f < 13; ++f)
      check(rows[r][f] == fields[r * 13 + f], "a field reads back differently");
  }
  // A field is quoted exactly when the rule says so.
  size_t pos = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    const bool quoted = pos < small.size() && small[pos] == '"';
    check(quoted == norvu::csvFieldNeedsQuotes(fields[i]), "quoting differs from the rule");
    // Skip the field as written, then its separator.
    if (quoted) {
      for (++pos; !(small[pos] == '"' && (pos + 1 >= small.size() || small[pos + 1] != '"')); ++pos)
        if (small[pos] == '"') ++pos;
      ++pos;
    } else {
      pos += fields[i].size();
    }
    ++pos;
  }
  return 0;
}
