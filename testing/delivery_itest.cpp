// Black-box tests of delivery: the products file handed out unchanged, as CSV, and pushed into
// the goods archive system (the fake-goods tool). A real job against the fake central library
// makes the program name its products file; the tests then put crafted content into that file,
// since every delivery reads the path the latest job named.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <simdjson.h>

#include "testing/harness.h"

namespace norvu::itest {
namespace {

// The UTF-8 byte-order mark. The CSV checks expect it once at the start of an export, and one case
// also puts it at the start of the products file, where it must not show up in the rows.
const std::string kBOM = "\xEF\xBB\xBF";
// Thirteen columns, ended by a bare line feed. A record with nothing but a barcode therefore comes
// out as the barcode and twelve commas, which is how the short expected rows below are built.
const std::string kHeaderRow =
    "barcode,name,spec,unit,area,manufacturer,license,in_price,sell_price,status,retmsg,fetched_at,"
    "source\n";

// Gives the string member `key` of a JSON object. When the body does not parse, or the member is
// absent or not a string, the result is a marker with the whole body in it, so a failed comparison
// prints what the program really sent. A member that is present but empty gives "", and the login
// test relies on that difference.
std::string jsonText(const std::string& body, const char* key) {
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  std::string_view v;
  // simdjson's get() returns an error code, where non-zero means failure. The || stops at the
  // first failure, so `v` is used only after both steps have succeeded.
  if (parser.parse(body).get(doc) || doc[key].get_string().get(v))
    return "<no " + std::string(key) + ": " + body + ">";
  // The view points into the parser's own memory, which goes away on return, so the text is copied
  // out.
  return std::string(v);
}

// A request as the fake goods archive recorded it.
struct GoodsRequest {
  std::string method, path, body;
  std::map<std::string, std::string> headers;  // names lower-cased
};

// The usual order in a test is startApp(), then runJob() to make the program name a products file,
// then a rewrite of that file, then the requests. goods() comes in for tests that import.
// GoogleTest builds a new fixture for each test, so no folder, job or process carries over.
class DeliveryTest : public ::testing::Test {
 protected:
  // Returns nothing because ASSERT_TRUE can only be used in a void function. It may be called
  // again within a test once app_ has been reset: it then starts a new fake central library and a
  // new program on the same folder.
  void startApp() {
    central_ = Fake::start("fake-central", {"-hit-rate", "1"});
    ASSERT_TRUE(central_ && central_->ready());
    // Port 0 lets the system pick a free port, so the tests take the address from hostPort(). The
    // proxy variables point at the fake, which has to be up before the program starts because its
    // URL goes into them.
    app_ = Program::start(
        dir_, {"-no-open", "-addr", "127.0.0.1:0"},
        {{"HTTP_PROXY", central_->url()}, {"http_proxy", central_->url()}, {"NORVU_SDOGID", "u1"}});
    ASSERT_TRUE(app_ && app_->ready()) << (app_ ? app_->stderrText() : "");
  }

  // Runs a job of ten lookups into `outFile` (relative to the working directory) and returns the
  // absolute path the program reports, as this machine names the file.
  std::string runJob(const std::string& outFile) {
    // The folder part of the name is made first. For a bare name such as products.jsonl the parent
    // is the working directory itself, and the call changes nothing.
    std::filesystem::create_directories(std::filesystem::path(dir_.file(outFile)).parent_path());
    // The bodies run from 690102894100 to 690102894109 with both ends included, which makes the
    // ten lookups other tests count on. `outFile` is pasted into the JSON without escaping, so it
    // must hold no quote or backslash.
    HttpResponse r =
        Http::post(app_->hostPort(), "/api/start",
                   R"({"mode":"range","start_body":"690102894100","end_body":"690102894109",)"
                   R"("concurrency":4,"delay_ms":0,"out_file":")" +
                       outFile + "\"}");
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(r.status, 200) << r.body;
    // Polls until the job has ended, because the tests rewrite the file next and a running job
    // could still append to it. The limit is 500 rounds of 20 ms, about ten seconds of waiting.
    // The search is for the exact text, so it depends on the JSON having no space after the colon.
    for (int i = 0; i < 500; i++) {
      std::string stats = Http::get(app_->hostPort(), "/api/stats").body;
      if (stats.find("\"running\":false") != std::string::npos) break;
      std::this_thread::sleep_for(20ms);
    }
    // The parser is a named variable because `out` points into its memory and is read after the
    // parsing statement has ended.
    simdjson::dom::parser parser;
    std::string_view out;
    EXPECT_FALSE(parser.parse(Http::get(app_->hostPort(), "/api/stats").body)["stats"]["out_file"]
                     .get_string()
                     .get(out));
    return localPath(std::string(out));
  }

  // The caller owns the fake. A test that needs different behaviour per case makes one inside its
  // loop, and the request list then starts empty for each case.
  std::unique_ptr<Fake> goods(std::vector<std::string> args = {}) {
    auto f = Fake::start("fake-goods", args);
    EXPECT_TRUE(f && f->ready());
    return f;
  }

  // Imports the latest job's file, as no `file` is named. The defaults are the account that the
  // tests with a successful import use. The values go into the JSON unescaped, so they must not
  // contain quotes or backslashes.
  HttpResponse importTo(const std::string& apiURL, const std::string& user = "admin",
                        const std::string& pass = "admin123") {
    return Http::post(app_->hostPort(), "/api/import",
                      R"({"api_url":")" + apiURL + R"(","username":")" + user +
                          R"(","password":")" + pass + "\"}");
  }

  // Asks the fake for the requests it has recorded, in order: a full import shows as a login
  // followed by an upload. The tests compare the size of this list with the number of calls the
  // program should have made.
  static std::vector<GoodsRequest> requestsSeen(Fake& f) {
    std::vector<GoodsRequest> out;
    simdjson::dom::parser parser;
    simdjson::dom::array arr;
    if (parser.parse(Http::get(f.hostPort(), "/requests").body).get(arr)) return out;
    for (auto e : arr) {
      GoodsRequest g;
      g.method = std::string(e["method"].get_string().value());
      g.path = std::string(e["path"].get_string().value());
      g.body = std::string(e["body"].get_string().value());
      // Held in a named value: ranging over value() of a temporary result would dangle.
      simdjson::dom::array headers = e["headers"].get_array().value();
      // Each header is a pair of name and value. If a name occurs twice, the later value replaces
      // the earlier one in the map.
      for (auto h : headers) {
        std::string name(h.at(0).get_string().value());
        // std::tolower is undefined for negative values other than EOF, and a plain char may be
        // negative, hence the cast to unsigned char first.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        g.headers[name] = std::string(h.at(1).get_string().value());
      }
      out.push_back(std::move(g));
    }
    return out;
  }

  // Members are destroyed in reverse order: the program goes first, then the fake central library
  // it talks to, then the folder it works in. Keep this order when adding members.
  TempDir dir_;
  std::unique_ptr<Fake> central_;
  std::unique_ptr<Program> app_;
};

TEST_F(DeliveryTest, NothingToDeliverBeforeTheFirstJob) {
  // A products file is already there under the usual name before the program starts. It must still
  // not be delivered, because without a `file` parameter a delivery goes by the latest job and
  // there has been none.
  dir_.write("products.jsonl", R"({"barcode":"6901028941068","status":"hit"})"
                               "\n");
  startApp();
  for (const char* path : {"/api/download", "/api/export.csv"}) {
    HttpResponse r = Http::get(app_->hostPort(), path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "no output yet\n") << path;
    EXPECT_EQ(r.headers.get("Content-Type"), "text/plain; charset=utf-8") << path;
    EXPECT_FALSE(r.headers.has("Content-Disposition")) << path;
  }
  auto fake = goods();
  HttpResponse r = importTo(fake->url());
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(jsonText(r.body, "error"), "没有采集数据可导入");
  // With no job the import is refused before any login. Compare DeletedProductsFile, where a job
  // has run and the login does take place.
  EXPECT_TRUE(requestsSeen(*fake).empty());
}

TEST_F(DeliveryTest, DownloadSendsTheFileUnchangedUnderAFixedName) {
  startApp();
  // A name in a subfolder and with Chinese in it, to show that neither reaches the download's file
  // name.
  std::string path = runJob("sub/其他.jsonl");
  ASSERT_EQ(path, dir_.file("sub/其他.jsonl"));
  std::string content = readFile(path);
  ASSERT_NE(content.find("\"status\":\"hit\""), std::string::npos);
  // The added text has a byte that is not valid UTF-8 and no closing quote, brace or newline. A
  // download that decoded or repaired lines would change it.
  content += "{\"barcode\":\"bad\xff\",\"name\":\"cut in the mid";  // a last line being written
  writeFile(path, content);

  struct Case {
    const char* method;
    const char* target;
    const char* body;
  } cases[] = {
      {"GET", "/api/download", ""},
      {"POST", "/api/download", "{\"x\":1}"},
      {"GET", "/api/download?format=csv", ""},
      {"HEAD", "/api/download", ""},
  };
  // The method, a request body and an unknown query parameter make no difference to the answer.
  // HEAD gets the same status and headers with an empty body.
  for (const auto& c : cases) {
    HttpResponse r = Http::request(app_->hostPort(), c.method, c.target, {}, c.body);
    EXPECT_EQ(r.status, 200) << c.method << " " << c.target;
    EXPECT_EQ(r.headers.get("Content-Type"), "application/x-ndjson; charset=utf-8");
    EXPECT_EQ(r.headers.get("Content-Disposition"), "attachment; filename=products.jsonl");
    EXPECT_TRUE(r.body == (std::string(c.method) == "HEAD" ? "" : content))
        << c.method << " " << c.target;
  }
  HttpResponse csv = Http::post(app_->hostPort(), "/api/export.csv?x=1", "");
  EXPECT_EQ(csv.status, 200);
  EXPECT_EQ(csv.headers.get("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(csv.headers.get("Content-Disposition"), "attachment; filename=products.csv");
  EXPECT_EQ(csv.body.substr(0, kBOM.size() + kHeaderRow.size()), kBOM + kHeaderRow);
  // The broken tail added above gives no row, so the count stays at eleven.
  EXPECT_EQ(std::count(csv.body.begin(), csv.body.end(), '\n'), 11);  // header and ten rows
}

// One naming rule for every delivery: the latest job's file goes as products.<ext> whatever the
// job named it; a file the request names goes by its own name.
TEST_F(DeliveryTest, EveryDeliveryNamesTheLatestJobsFileProducts) {
  startApp();
  runJob("商品 一月.jsonl");
  // The last case names its file, 商品 一月.jsonl, in percent-encoding. The plain `filename` has one
  // underscore for each Chinese character, giving "__ __.xlsx", and is quoted because of the
  // space. `filename*` carries the real name as percent-encoded UTF-8. In both, the extension
  // becomes that of the export.
  const struct {
    const char* target;
    const char* disposition;
  } cases[] = {
      {"/api/download", "attachment; filename=products.jsonl"},
      {"/api/export.csv", "attachment; filename=products.csv"},
      {"/api/export.xlsx", "attachment; filename=products.xlsx"},
      {"/api/export.xlsx?file=%E5%95%86%E5%93%81%20%E4%B8%80%E6%9C%88.jsonl",
       "attachment; filename=\"__ __.xlsx\"; filename*=UTF-8''"
       "%E5%95%86%E5%93%81%20%E4%B8%80%E6%9C%88.xlsx"},
  };
  for (const auto& c : cases) {
    HttpResponse r = Http::get(app_->hostPort(), c.target);
    EXPECT_EQ(r.status, 200) << c.target << " " << r.body;
    EXPECT_EQ(r.headers.get("Content-Disposition"), c.disposition) << c.target;
  }
}

TEST_F(DeliveryTest, ExportWritesOneRowPerRecordAndSkipsLinesThatDoNotDecode) {
  startApp();
  std::string path = runJob("products.jsonl");
  const std::string full =
      R"({"barcode":"6901028941068","name":"可口可乐, 330ml \"经典\"","spec":" 330ml","unit":"\u3000罐",)"
      R"("area":"广东 ","manufacturer":"第一行\n第二行","license":"\\.","in_price":"","sell_price":"3.50",)"
      R"("status":"hit","retmsg":"回车\r在此","fetched_at":"2025-01-31T14:05:09+08:00","source":"s"})";
  const std::string fullRow =
      "6901028941068,\"可口可乐, 330ml \"\"经典\"\"\",\" 330ml\",\"\xE3\x80\x80罐\",广东 "
      ",\"第一行\n第二行\","
      "\"\\.\",,3.50,hit,\"回车\r在此\",2025-01-31T14:05:09+08:00,s\n";
  // `file` is the whole content of the products file and `rows` what must follow the heading. A
  // missing or null member leaves its column empty and an unknown one is ignored. A top-level null
  // still makes an empty row, whereas an array, a number as barcode or a cut record makes none and
  // leaves its neighbours alone. Records are told apart by their JSON, so two on one line give two
  // rows.
  struct Case {
    const char* name;
    std::string file, rows;
  } cases[] = {
      {"empty file", "", ""},
      {"quoting", full + "\n", fullRow},
      {"missing, null and unknown members",
       R"({"name":"n","spec":null,"extra":{"a":[1]}})"
       "\n",
       ",n,,,,,,,,,,,\n"},
      {"top-level null", "null\n", ",,,,,,,,,,,,\n"},
      {"white space between values",
       "\n  "
       R"({"barcode":"1"})"
       "  "
       R"({"barcode":"2"})"
       "\r\n\n\t"
       R"({"barcode":"3"})",
       "1,,,,,,,,,,,,\n2,,,,,,,,,,,,\n3,,,,,,,,,,,,\n"},
      {"number for barcode on the third line",
       R"({"barcode":"1"})"
       "\n"
       R"({"barcode":"2"})"
       "\n"
       R"({"barcode":3})"
       "\n"
       R"({"barcode":"4"})"
       "\n",
       "1,,,,,,,,,,,,\n2,,,,,,,,,,,,\n4,,,,,,,,,,,,\n"},
      {"cut last line",
       R"({"barcode":"1"})"
       "\n"
       R"({"barcode":"2","na)",
       "1,,,,,,,,,,,,\n"},
      {"array value",
       R"({"barcode":"1"})"
       "\n"
       R"([{"barcode":"2"}])"
       "\n"
       R"({"barcode":"3"})"
       "\n",
       "1,,,,,,,,,,,,\n3,,,,,,,,,,,,\n"},
      {"byte-order mark",
       kBOM + R"({"barcode":"1"})"
              "\n",
       "1,,,,,,,,,,,,\n"},
  };
  // One job serves every case: its file is rewritten each time and the next export has to read the
  // new content.
  for (const auto& c : cases) {
    writeFile(path, c.file);
    HttpResponse r = Http::get(app_->hostPort(), "/api/export.csv");
    EXPECT_EQ(r.status, 200) << c.name;
    EXPECT_EQ(r.body, kBOM + kHeaderRow + c.rows) << c.name;
  }
}

// A record cut short in the middle of the file with the next one glued on (two writers and a
// moment of full disk): only that cut record is lost. The exports hold every other record, the
// next job over the same range asks only the lost one again, the file list counts the damaged
// line and the log says where it is.
TEST_F(DeliveryTest, ADamagedLineInTheMiddleHidesNoLaterRecord) {
  startApp();
  const std::string path = runJob("products.jsonl");
  std::vector<std::string> lines;
  std::istringstream in(readFile(path));
  // getline drops the newline, so it is put back to make the pieces join up into the original file
  // again.
  for (std::string l; std::getline(in, l);) lines.push_back(l + "\n");
  // Fatal, because the loop below needs a record at index 4 to cut and another after it to glue
  // on.
  ASSERT_EQ(lines.size(), 10u);
  std::string damaged, wantRows;
  for (size_t i = 0; i < lines.size(); i++) {
    damaged += i == 4 ? lines[i].substr(0, 40) : lines[i];  // line 5 cut, line 6 glued on
    if (i != 4) wantRows += jsonText(lines[i], "barcode") + ",";
  }
  writeFile(path, damaged);
  std::filesystem::remove(dir_.file("collected.txt"));  // the products file alone tells the job

  std::string rows;
  // The barcode is the first column, so the text before the first comma is enough to compare.
  // Reading by lines works as long as no field of these records has a line break in it.
  std::istringstream csv(Http::get(app_->hostPort(), "/api/export.csv").body);
  std::string row;
  std::getline(csv, row);  // the heading
  while (std::getline(csv, row)) rows += row.substr(0, row.find(',')) + ",";
  EXPECT_EQ(rows, wantRows);
  EXPECT_NE(app_->stderrText().find("products.jsonl: 文件中有 1 行损坏,已跳过(第 5 行)"),
            std::string::npos)
      << app_->stderrText();

  // This parser is used again for the stats further down. A new parse makes the elements of the
  // previous one invalid, so `files` and `arr` must not be read after that point.
  simdjson::dom::parser parser;
  simdjson::dom::element files;
  ASSERT_FALSE(parser.parse(Http::get(app_->hostPort(), "/api/files").body).get(files));
  simdjson::dom::array arr = files["files"].get_array().value();
  ASSERT_EQ(arr.size(), 1u);
  EXPECT_EQ(num(arr.at(0), "damaged"), 1);

  // A later run of the program, which knows the answers only from its files: this one still holds
  // every barcode it answered in memory.
  app_.reset();
  // The old program was ended just before, so two programs do not work in the folder at once. The
  // new one gets the same folder and a fresh fake central library.
  startApp();
  runJob("products.jsonl");
  simdjson::dom::element stats;
  ASSERT_FALSE(parser.parse(Http::get(app_->hostPort(), "/api/stats").body).get(stats));
  // One hit and nine skipped make up the ten barcodes of the range. Were the glued-on record lost
  // as well, this would be two and eight.
  EXPECT_EQ(num(stats["stats"], "hits"), 1) << "only the lost record is asked again";
  EXPECT_EQ(num(stats["stats"], "skipped"), 9);
}

// The files of earlier runs: listed by /api/files and reachable by name through `file`, while the
// calls without it still answer as before the first job.
TEST_F(DeliveryTest, AnEarlierRunsFileIsListedAndChosenByName) {
  // Two records, the first with a barcode that starts with zeros: the export must keep it as text,
  // not turn it into a number.
  const std::string older = R"({"barcode":"0012345678905","name":"旧","status":"hit"})"
                            "\n"
                            R"({"barcode":"6901028941068","status":"hit"})"
                            "\n";
  dir_.write("商品 旧.jsonl", older);
  dir_.write("products.jsonl", R"({"barcode":"6920202888883","status":"hit"})"
                               "\n");
  // The list below must have two entries, so a file without the .jsonl extension has to be left
  // out.
  dir_.write("notes.txt", "not offered\n");
  startApp();

  simdjson::dom::parser parser;
  simdjson::dom::element files;
  HttpResponse list = Http::get(app_->hostPort(), "/api/files");
  ASSERT_EQ(list.status, 200);
  ASSERT_FALSE(parser.parse(list.body).get(files)) << list.body;
  // The temporary folder may be reached through a symbolic link, so the expected path is resolved
  // before the comparison.
  EXPECT_EQ(localPath(str(files, "dir")), std::filesystem::canonical(dir_.path()).string());
  simdjson::dom::array arr = files["files"].get_array().value();
  ASSERT_EQ(arr.size(), 2u) << list.body;
  EXPECT_EQ(str(arr.at(0), "name"), "products.jsonl");
  EXPECT_EQ(str(arr.at(1), "name"), "商品 旧.jsonl");
  // `size` is in bytes, so each Chinese character counts with its full UTF-8 length, while
  // `records` counts the lines' two objects.
  EXPECT_EQ(num(arr.at(1), "size"), static_cast<int64_t>(older.size()));
  EXPECT_EQ(num(arr.at(1), "records"), 2);
  // The time differs from run to run, so the check is just that the member is there.
  EXPECT_NE(str(arr.at(1), "modified"), "<missing>");

  // The plus sign stands for a space in a query. In the answer's `filename*` the same space must
  // come back as %20, as a plus there would be taken literally.
  const std::string q = "?file=%E5%95%86%E5%93%81+%E6%97%A7.jsonl";  // 商品 旧.jsonl
  const std::string star = "UTF-8''%E5%95%86%E5%93%81%20%E6%97%A7";
  HttpResponse dl = Http::get(app_->hostPort(), "/api/download" + q);
  EXPECT_EQ(dl.status, 200);
  EXPECT_EQ(dl.body, older);
  EXPECT_EQ(dl.headers.get("Content-Disposition"),
            "attachment; filename=\"__ _.jsonl\"; filename*=" + star + ".jsonl");
  HttpResponse csv = Http::get(app_->hostPort(), "/api/export.csv" + q);
  EXPECT_EQ(csv.body,
            kBOM + kHeaderRow + "0012345678905,旧,,,,,,,,hit,,,\n6901028941068,,,,,,,,,hit,,,\n");
  EXPECT_EQ(csv.headers.get("Content-Disposition"),
            "attachment; filename=\"__ _.csv\"; filename*=" + star + ".csv");
  HttpResponse plain = Http::get(app_->hostPort(), "/api/download?file=products.jsonl");
  // A plain ASCII name without spaces needs neither quotes nor a `filename*`.
  EXPECT_EQ(plain.headers.get("Content-Disposition"), "attachment; filename=products.jsonl");

  // Without the parameter (or with it empty) nothing has changed: no job, no output.
  for (const char* target : {"/api/download", "/api/export.csv?file="})
    EXPECT_EQ(Http::get(app_->hostPort(), target).body, "no output yet\n") << target;

  auto fake = goods();
  HttpResponse r = Http::post(
      app_->hostPort(), "/api/import" + q,
      R"({"api_url":")" + fake->url() + R"(","username":"admin","password":"admin123"})");
  EXPECT_EQ(r.status, 200) << r.body;
  // No job has run in this test, so the upload can only have been chosen by name. Its content
  // shows it was the older file and not products.jsonl.
  EXPECT_EQ(Http::get(fake->hostPort(), "/last-upload").body, older);
}

// A name that is not a bare .jsonl name of the working directory is refused by every endpoint
// that takes one, and the file outside is never read.
TEST_F(DeliveryTest, FileParameterTakesOnlyBareNamesFromTheWorkingDirectory) {
  // The folder, the inner file and the text file really exist, so a 400 for them comes from the
  // form of the name and not from a missing file.
  std::filesystem::create_directories(dir_.file("sub"));
  dir_.write("sub/inner.jsonl", "{}\n");
  std::filesystem::create_directories(dir_.file("folder.jsonl"));
  dir_.write("notes.txt", "{}\n");
  TempDir outside;
  // The word "secret" is the marker: it is in both the name and the content, so the search below
  // fails if an answer gives away either.
  outside.write("secret.jsonl", R"({"barcode":"secret"})"
                                "\n");
  std::string rel = std::filesystem::relative(outside.file("secret.jsonl"), dir_.path()).string();
  startApp();
  // Values go into the query as written, already encoded where that matters. Path separators,
  // plain or encoded, a drive prefix, another extension, a broken escape and a zero byte are
  // refused with 400. A well-formed name with no ordinary file behind it gives 404, and a folder
  // called folder.jsonl counts as such.
  struct Case {
    std::string value;
    int status;
  } cases[] = {
      {"../" + rel, 400},         {"%2E%2E%2F" + rel, 400},
      {"..%5C" + rel, 400},       {outside.file("secret.jsonl"), 400},
      {"sub%2Finner.jsonl", 400}, {"sub/inner.jsonl", 400},
      {"notes.txt", 400},         {"C:secret.jsonl", 400},
      {"%zz.jsonl", 400},         {"a%00.jsonl", 400},
      {"missing.jsonl", 404},     {"folder.jsonl", 404},
  };
  auto fake = goods();
  for (const auto& c : cases) {
    for (const char* endpoint : {"/api/download", "/api/export.csv", "/api/export.xlsx"}) {
      HttpResponse r = Http::get(app_->hostPort(), std::string(endpoint) + "?file=" + c.value);
      EXPECT_EQ(r.status, c.status) << endpoint << " " << c.value;
      EXPECT_EQ(r.headers.get("Content-Type"), "text/plain; charset=utf-8") << c.value;
      EXPECT_EQ(r.body.find("secret"), std::string::npos) << c.value;
      EXPECT_FALSE(r.headers.has("Content-Disposition")) << c.value;
    }
    // The import must judge a name by the same rule as the downloads, but it reports in a JSON
    // error where they answer in plain text.
    HttpResponse r = Http::post(
        app_->hostPort(), "/api/import?file=" + c.value,
        R"({"api_url":")" + fake->url() + R"(","username":"admin","password":"admin123"})");
    EXPECT_EQ(r.status, c.status) << "import " << c.value;
    EXPECT_NE(jsonText(r.body, "error").find(c.status == 400 ? "文件名无效" : "找不到文件"),
              std::string::npos)
        << r.body;
  }
  // One fake serves every case, so this shows that neither a refused name nor a missing file led
  // to a login.
  EXPECT_TRUE(requestsSeen(*fake).empty());
}

TEST_F(DeliveryTest, DeletedProductsFile) {
  startApp();
  std::string path = runJob("products.jsonl");
  // The program still has the path from the job, so this is a failed read and not the "no output
  // yet" case.
  std::filesystem::remove(path);
  for (const char* target : {"/api/download", "/api/export.csv"}) {
    HttpResponse r = Http::get(app_->hostPort(), target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, "open " + shownPath(path) + ": No such file or directory\n") << target;
    EXPECT_FALSE(r.headers.has("Content-Disposition")) << target;
  }
  auto fake = goods();
  HttpResponse r = importTo(fake->url());
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(jsonText(r.body, "error"), "读取采集文件失败: 找不到文件或文件夹(open " +
                                           shownPath(path) + ": No such file or directory)");
  // With no file named in the request, the login comes before the file is opened. The archive
  // therefore sees the login and no upload.
  auto seen = requestsSeen(*fake);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/api/login");
}

TEST_F(DeliveryTest, ImportRefusesBadRequestsWithoutContactingTheArchive) {
  startApp();
  runJob("products.jsonl");
  auto fake = goods();
  const std::string u = fake->url();
  // A body of null is valid JSON with no members, so it gets the message about missing fields and
  // not the one about the format. The address "///" is treated as empty, since trailing slashes
  // are dropped. The method is compared with its case, so "post" is refused like GET.
  struct Case {
    const char* method;
    std::string body;
    int status;
    std::string text;  // the plain text, or the JSON error
  } cases[] = {
      {"GET", "", 405, "method\n"},
      {"post", R"({"api_url":")" + u + R"(","username":"admin","password":"admin123"})", 405,
       "method\n"},
      {"PUT", R"({"api_url":")" + u + R"(","username":"admin","password":"admin123"})", 405,
       "method\n"},
      {"POST", "", 400, "请求格式错误"},
      {"POST", "api_url=x", 400, "请求格式错误"},
      {"POST", R"({"api_url":5,"username":"admin","password":"admin123"})", 400, "请求格式错误"},
      {"POST", R"(["x"])", 400, "请求格式错误"},
      {"POST", "null", 400, "请填写完整的 API 地址、用户名和密码"},
      {"POST", R"({"api_url":"///","username":"admin","password":"admin123"})", 400,
       "请填写完整的 API 地址、用户名和密码"},
      {"POST", R"({"api_url":")" + u + R"(","password":"admin123"})", 400,
       "请填写完整的 API 地址、用户名和密码"},
      {"POST", R"({"api_url":")" + u + R"(","username":"admin","password":""})", 400,
       "请填写完整的 API 地址、用户名和密码"},
  };
  for (const auto& c : cases) {
    HttpResponse r = Http::request(app_->hostPort(), c.method, "/api/import", {}, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.body;
    // A wrong method is answered in plain text, the other refusals with a JSON error.
    if (c.status == 405) {
      EXPECT_EQ(r.body, c.text);
      EXPECT_EQ(r.headers.get("Content-Type"), "text/plain; charset=utf-8");
    } else {
      EXPECT_EQ(jsonText(r.body, "error"), c.text) << c.body;
      EXPECT_EQ(r.headers.get("Content-Type"), "application/json; charset=utf-8");
    }
  }
  EXPECT_TRUE(requestsSeen(*fake).empty());
}

TEST_F(DeliveryTest, ImportWithoutAReachableArchive) {
  startApp();
  runJob("products.jsonl");
  auto fake = goods();
  // Port 1 stands for an archive that does not answer. The other three lead to the running fake
  // but lack a scheme or have one that is not HTTP, so they must fail for their form. The last
  // takes the fake's port and puts localhost in front, where "localhost:" could be misread as a
  // scheme.
  for (const std::string& url :
       {std::string("http://127.0.0.1:1"), fake->hostPort(), "ftp://" + fake->hostPort(),
        std::string("localhost:") + fake->hostPort().substr(fake->hostPort().find(':') + 1)}) {
    HttpResponse r = importTo(url);
    EXPECT_EQ(r.status, 502) << url;
    std::string text = jsonText(r.body, "error");
    // rfind with position 0 tests for a prefix. The reason after it depends on the address, so the
    // next check just asks that there is one.
    EXPECT_EQ(text.rfind("无法连接 Goods 系统: ", 0), 0u) << url << ": " << text;
    EXPECT_GT(text.size(), std::string("无法连接 Goods 系统: ").size()) << url;
  }
  EXPECT_TRUE(requestsSeen(*fake).empty());
}

TEST_F(DeliveryTest, ImportStopsAtAFailedLogin) {
  startApp();
  runJob("products.jsonl");
  // A login counts when it has both status 200 and a token: a token sent with 403 is refused, and
  // so is a 200 without one. If the archive gives a message, that is passed on, even when it is
  // empty. `error` is not looked at in the case that succeeds.
  struct Case {
    std::vector<std::string> fakeArgs;
    std::string password;
    int status;
    std::string error;
  } cases[] = {
      {{}, "wrong", 401, "用户名或密码错误"},
      {{"-login", "403-with-token"}, "admin123", 401, "登录失败"},
      {{"-login", "no-token"}, "admin123", 401, "登录失败"},
      {{"-login", "html"}, "admin123", 401, "登录失败"},
      {{"-login", "error-message"}, "admin123", 401, "账号已停用"},
      {{"-login", "error-no-message"}, "admin123", 401, ""},
      {{"-login", "token-and-error"}, "admin123", 200, ""},  // a token with status 200 is enough
  };
  for (const auto& c : cases) {
    auto fake = goods(c.fakeArgs);
    HttpResponse r = importTo(fake->url(), "admin", c.password);
    std::string mode = c.fakeArgs.empty() ? "wrong password" : c.fakeArgs[1];
    EXPECT_EQ(r.status, c.status) << mode << ": " << r.body;
    auto seen = requestsSeen(*fake);
    if (c.status == 401) {
      EXPECT_EQ(jsonText(r.body, "error"), c.error) << mode;
      // The login alone after a failure, login and upload after a success.
      EXPECT_EQ(seen.size(), 1u) << mode;
    } else {
      EXPECT_EQ(seen.size(), 2u) << mode;
    }
  }
}

TEST_F(DeliveryTest, ImportUploadsTheFileAsItIsAndPassesTheAnswerOn) {
  startApp();
  std::string path = runJob("products.jsonl");
  // Ten good records and a broken tail with an invalid byte. The program must send the tail too,
  // and the archive counts it as the one error in the answers below.
  std::string content = readFile(path) + "{\"barcode\":\"x\xff\",\"name\":\"cut";
  writeFile(path, content);
  // Two accounts in the form name:password. The first has spaces around its name and a password of
  // three spaces, so any trimming on the way would make the login fail.
  auto fake = goods({"-users", " bob :   ,admin:admin123"});
  // Trailing slashes go, the path prefix stays; user name and password travel exactly as typed.
  HttpResponse r = importTo(fake->url() + "/goods///", " bob ", "   ");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.headers.get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.body, "{\"loaded\":10,\"skipped\":0,\"errored\":1}\n");
  EXPECT_TRUE(Http::get(fake->hostPort(), "/last-upload").body == content);

  // A second import logs in afresh; the archive now holds every barcode.
  r = importTo(fake->url(), " bob ", "   ");
  EXPECT_EQ(r.body, "{\"loaded\":0,\"skipped\":10,\"errored\":1}\n");

  auto seen = requestsSeen(*fake);
  // Two imports with two requests each. The list is taken before the third import below, which it
  // therefore does not include.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/goods/api/login");
  EXPECT_EQ(seen[0].headers["content-type"], "application/json");
  // Compared as text, so the order of the members and the lack of spaces matter as well.
  EXPECT_EQ(seen[0].body, R"({"password":"   ","username":" bob "})");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].path, "/goods/api/import/norvu");
  EXPECT_EQ(seen[1].headers["content-type"], "application/x-ndjson");
  EXPECT_EQ(seen[1].headers["authorization"], "Bearer tok-1");
  // Neither an Expect header, which would have the client wait for a go-ahead before sending the
  // body, nor a cookie may be sent.
  EXPECT_EQ(seen[1].headers.count("expect"), 0u);
  EXPECT_EQ(seen[1].headers.count("cookie"), 0u);
  EXPECT_EQ(seen[2].path, "/api/login");
  EXPECT_EQ(seen[3].headers["authorization"], "Bearer tok-2");

  // An empty file is still an upload with zero counts, unlike having no job at all, which is
  // refused.
  writeFile(path, "");
  r = importTo(fake->url());
  EXPECT_EQ(r.body, "{\"loaded\":0,\"skipped\":0,\"errored\":0}\n");
  EXPECT_EQ(Http::get(fake->hostPort(), "/last-upload").body, "");

  // The log has each outcome with the archive's counts, and neither password nor token.
  const std::string log = readFile(dir_.file("norvu-collector.log"));
  const auto logged = logMessages(log);
  EXPECT_EQ(std::count(logged.begin(), logged.end(),
                       "导入 Goods: HTTP 200，成功 10 条，跳过 0 条，失败 1 条"),
            1);
  EXPECT_EQ(std::count(logged.begin(), logged.end(),
                       "导入 Goods: HTTP 200，成功 0 条，跳过 10 条，失败 1 条"),
            1);
  for (const char* secret : {"admin123", "tok-1", "tok-2", "tok-3"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(DeliveryTest, ImportOfAFailedUpload) {
  startApp();
  runJob("products.jsonl");
  // The archive's status and body go back to the caller as they came. The content type is JSON
  // even for the HTML page.
  struct Case {
    const char* mode;
    int status;
    std::string body;  // the archive system's answer, passed on unchanged
  } cases[] = {
      {"422", 422, "{\"error\":{\"message\":\"数据校验失败\"},\"loaded\":0}\n"},
      {"html", 500, "<html><body>Internal Server Error</body></html>\n"},
  };
  for (const auto& c : cases) {
    auto fake = goods({"-upload", c.mode});
    HttpResponse r = importTo(fake->url());
    EXPECT_EQ(r.status, c.status) << c.mode;
    EXPECT_EQ(r.body, c.body) << c.mode;
    EXPECT_EQ(r.headers.get("Content-Type"), "application/json; charset=utf-8") << c.mode;
  }
  // The login works here and the upload gets no answer, so the message differs from the one for an
  // archive that cannot be reached.
  auto fake = goods({"-upload", "drop"});  // no answer at all
  HttpResponse r = importTo(fake->url());
  EXPECT_EQ(r.status, 502);
  std::string text = jsonText(r.body, "error");
  EXPECT_EQ(text.rfind("导入请求失败: ", 0), 0u) << text;
  EXPECT_GT(text.size(), std::string("导入请求失败: ").size());

  // Only the counts the answer gives are logged; a failure is logged with its message.
  const auto logged = logMessages(readFile(dir_.file("norvu-collector.log")));
  // Whole lines are compared. The 422 answer has `loaded` but no other count, so its line ends
  // after 成功 0 条, and the HTML page has no counts, so its line stops at the status. The dropped
  // upload is logged with the same text the caller got.
  for (const std::string& line : {std::string("导入 Goods: HTTP 422，成功 0 条"),
                                  std::string("导入 Goods: HTTP 500"), "导入 Goods 失败: " + text})
    EXPECT_EQ(std::count(logged.begin(), logged.end(), line), 1) << line;
}

}  // namespace
}  // namespace norvu::itest
