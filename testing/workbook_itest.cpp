// Black-box tests of the Excel export, checked by a real consumer: LibreOffice (headless) opens
// the workbook and writes every sheet back as CSV, which must hold each record's texts byte for
// byte, Chinese included, with nothing turned into a number, a date or a formula. The test needs
// `soffice` (scripts/setup test installs it); without it the test says so and skips, except under
// CI (NORVU_CI set), where a missing consumer is a failure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "records/product.h"
#include "records/products_reader.h"
#include "records/workbook_writer.h"
#include "testing/harness.h"

namespace norvu::itest {
namespace {

using Row = std::vector<std::string>;

// Rows of a CSV text as LibreOffice writes it: quotes around a field that needs them, doubled
// quotes inside, line breaks kept inside quotes.
std::vector<Row> parseCsv(const std::string& text) {
  std::vector<Row> rows;
  Row row;
  std::string field;
  bool quoted = false, any = false;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field.push_back('"');
        i++;
      } else if (c == '"') {
        quoted = false;
      } else {
        field.push_back(c);
      }
      continue;
    }
    any = true;
    if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(std::move(field));
      field.clear();
    } else if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      if (c == '\r') i++;
      row.push_back(std::move(field));
      field.clear();
      rows.push_back(std::move(row));
      row.clear();
      any = false;
    } else {
      field.push_back(c);
    }
  }
  if (any) {
    row.push_back(std::move(field));
    rows.push_back(std::move(row));
  }
  return rows;
}

// LibreOffice run without a locale (a bare system, or `env -i`) exits 0 and writes no file for a
// sheet whose name is not ASCII, so it always gets the UTF-8 locale every system has.
const EnvChanges kUtf8Locale = {{"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}};

// Each sheet of the workbook as CSV rows, in sheet order; nullopt (with the reason in `why`) when
// LibreOffice is missing or fails.
std::optional<std::vector<std::vector<Row>>> readBack(const std::string& xlsx, std::string& why) {
  const std::string soffice = findOnPath("soffice");
  if (soffice.empty()) {
    why = "soffice (LibreOffice) is not installed; scripts/setup test installs it";
    return std::nullopt;
  }
  TempDir work;
  // Field separator, quote, UTF-8, line 1, -, language, -, -, cells as shown, no formulas, -,
  // every sheet into a file of its own.
  const std::string filter =
      "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true,false,false,-1";
  auto p =
      Process::spawn(soffice,
                     {"-env:UserInstallation=file://" + work.file("profile"), "--headless",
                      "--norestore", "--convert-to", filter, "--outdir", work.file("out"), xlsx},
                     {.env = kUtf8Locale});
  auto status = p->wait(180s);
  if (status != 0) {
    why = "soffice failed: " + p->stdoutText() + p->stderrText();
    return std::nullopt;
  }
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(work.file("out"), ec))
    names.push_back(e.path().string());
  // Sheet order: "…-商品.csv", "…-商品 (2).csv", "…-商品 (3).csv" (shorter first, then by name).
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  std::vector<std::vector<Row>> sheets;
  for (const auto& n : names) sheets.push_back(parseCsv(readFile(n)));
  return sheets;
}

#define READ_BACK_OR_SKIP(sheets, xlsx)         \
  std::string why;                              \
  auto sheets = readBack(xlsx, why);            \
  if (!sheets) {                                \
    if (std::getenv("NORVU_CI")) FAIL() << why; \
    GTEST_SKIP() << why;                        \
  }

Row headings() {
  Row r;
  for (const ProductField& f : kProductFields) r.emplace_back(f.heading);
  return r;
}

std::string jsonEscaped(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char u[8];
          std::snprintf(u, sizeof u, "\\u%04x", c);
          out += u;
        } else {
          out.push_back(c);
        }
    }
  }
  return out + "\"";
}

std::string jsonLine(const Row& fields) {
  std::string line = "{";
  for (int i = 0; i < kProductFieldCount; i++) {
    if (i) line += ",";
    line += jsonEscaped(std::string(kProductFields[i].key)) + ":" + jsonEscaped(fields[i]);
  }
  return line + "}\n";
}

// Texts a spreadsheet likes to reinterpret: leading zeros, 13 digits, trailing zeros of a price,
// formulas, dates, times, fractions, booleans, exponents, signs, percentages, leading apostrophes,
// white space at either end, line breaks, quotes and commas, markup characters, Chinese.
const std::vector<Row> kRecords = {
    {"0012345678905", "=1+1", "1E5", "TRUE", "2024-01-01", "-5", "+86 (10) 1234", "34.60",
     "0034.600", "hit", "", "2025-01-31T14:05:09+08:00", "http://h/?a=1&b=<2>"},
    {"6901234567892", "康师傅 红烧牛肉面", "1/2", "3:00", "广东 深圳", "某某食品有限公司",
     "SC10644030700123", "5", "5.50", "hit", "ok", "2025-02-01T08:00:00+08:00", "s"},
    {"6920202888883", "  前后空格  ", "a, \"b\"", "'x", "50%", "@SUM(A1)", "第一行\n第二行", "",
     "1,234.00", "miss", "\t制表", "", ""},
    // Texts in the workbook's own escape form, control characters, a NUL inside a text.
    {"4006381333931", "d_x0041_e", "_x005F_",
     "a\x01"
     "b\x1F",
     std::string("n\0ul", 4), "", "", "", "", "hit", "", "", ""},
};

TEST(WorkbookTest, EveryTextComesBackExactlyThroughLibreOffice) {
  TempDir dir, tmp;
  std::string jsonl;
  for (const Row& r : kRecords) jsonl += jsonLine(r);
  dir.write("商品 一月.jsonl", jsonl);
  auto app = Program::start(dir, {"-no-open", "-addr", "127.0.0.1:0"}, {{"TMPDIR", tmp.path()}});
  ASSERT_TRUE(app && app->ready()) << (app ? app->stderrText() : "");

  HttpResponse r = Http::get(app->hostPort(),
                             "/api/export.xlsx?file=%E5%95%86%E5%93%81%20%E4%B8%80%E6%9C%88.jsonl");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.headers.get("Content-Type"),
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  EXPECT_EQ(r.headers.get("Content-Disposition"),
            "attachment; filename=\"__ __.xlsx\"; filename*=UTF-8''"
            "%E5%95%86%E5%93%81%20%E4%B8%80%E6%9C%88.xlsx");
  // The reply is complete before the handler has removed its temporary workbook: give it a moment.
  // Wine keeps its own server folder (wine-XXXXXX) in $TMPDIR; that one is not the program's.
  const auto leftOver = [&] {
    for (const auto& e : std::filesystem::directory_iterator(tmp.path()))
      if (e.path().filename().string().rfind("wine-", 0) != 0) return true;
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (leftOver() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(leftOver()) << "the temporary workbook stays behind";
  // Before any job and without a name there is nothing to export, as with the CSV.
  EXPECT_EQ(Http::get(app->hostPort(), "/api/export.xlsx").body, "no output yet\n");

  const std::string xlsx = tmp.write("out.xlsx", r.body);
  READ_BACK_OR_SKIP(sheets, xlsx);
  ASSERT_EQ(sheets->size(), 1u);
  std::vector<Row> want{headings()};
  want.insert(want.end(), kRecords.begin(), kRecords.end());
  EXPECT_EQ((*sheets)[0], want);
}

// A browser that gives up a large export stops the building at once (it would otherwise run on
// for a minute for nobody), and the workbooks that ended processes left in the temporary folder go
// at the next start, while those of a process still running stay.
TEST(WorkbookTest, AnAbandonedExportStopsAndLeftoversGoAtTheNextStart) {
  TempDir dir, tmp;
  std::string jsonl;
  Row r(kProductFieldCount, "某某食品有限公司 500ml");
  for (int i = 0; i < 300'000; i++) {
    r[0] = std::to_string(6900000000000 + i);
    jsonl += jsonLine(r);
  }
  dir.write("big.jsonl", jsonl);
  // Wine gives the Windows program the temporary folder its own registry names, whatever the
  // environment says, so under Wine only the cancel is shown.
  const bool leftovers = !underWine();
  const std::string dead = "norvu-export-p999999999-1-0.xlsx";  // no such process
  const std::string older = "norvu-export-12345-0.xlsx";        // named before ids were
  const std::string live = "norvu-export-p" + std::to_string(getpid()) + "-1-0.xlsx";
  if (leftovers)
    for (const std::string& name : {dead, older, live, std::string("other.xlsx")})
      tmp.write(name, "PK");
  auto app = Program::start(dir, {"-no-open", "-addr", "127.0.0.1:0"}, {{"TMPDIR", tmp.path()}});
  ASSERT_TRUE(app && app->ready()) << (app ? app->stderrText() : "");
  if (leftovers) {
    EXPECT_FALSE(fileExists(tmp.file(dead)));
    EXPECT_FALSE(fileExists(tmp.file(older)));
    EXPECT_TRUE(fileExists(tmp.file(live)));
    EXPECT_TRUE(fileExists(tmp.file("other.xlsx")));
  }

  auto conn = HttpConn::connect(app->hostPort());
  ASSERT_TRUE(conn);
  // The Host must be the console's own, or the request is refused before any export begins.
  conn->send("GET /api/export.xlsx?file=big.jsonl HTTP/1.1\r\nHost: " + app->hostPort() +
             "\r\n\r\n");
  std::this_thread::sleep_for(300ms);
  conn.reset();
  const auto closed = std::chrono::steady_clock::now();
  EXPECT_TRUE(app->process().waitForOutput("导出 Excel 已取消: 浏览器已断开连接", true, 60s))
      << app->stderrText();
  std::printf("abandoned export stopped %lld ms after the close\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - closed)
                                         .count()));
}

// A sheet holds at most 1,048,576 rows; the records after that continue on further sheets, each
// with its heading row (shown here with sheets of two rows).
TEST(WorkbookTest, RecordsBeyondASheetsRowsContinueOnTheNextSheet) {
  TempDir tmp;
  std::string jsonl;
  std::vector<Row> rows;
  for (int i = 0; i < 5; i++) {
    Row r(kProductFieldCount);
    r[0] = "000000000000" + std::to_string(i);
    r[1] = "品" + std::to_string(i);
    rows.push_back(r);
    jsonl += jsonLine(r);
  }
  jsonl += "{\"barcode\":7}\n";  // skipped, as the CSV export skips it
  Row last(kProductFieldCount);
  last[0] = "0000000000005";
  rows.push_back(last);
  jsonl += jsonLine(last);
  ProductsReader reader(jsonl);
  const std::string xlsx = tmp.file("split.xlsx");
  Status st = writeProductsWorkbook(reader, xlsx, {.tmpDir = tmp.path(), .rowsPerSheet = 2});
  ASSERT_TRUE(st.ok()) << st.error().message;

  READ_BACK_OR_SKIP(sheets, xlsx);
  ASSERT_EQ(sheets->size(), 3u);
  std::vector<std::vector<Row>> want = {{headings(), rows[0], rows[1]},
                                        {headings(), rows[2], rows[3]},
                                        {headings(), rows[4], rows[5]}};
  EXPECT_EQ(*sheets, want);
}

}  // namespace
}  // namespace norvu::itest
