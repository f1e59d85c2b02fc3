// Black-box tests of what a store clerk meets in the first week: a job cut short by a crash is
// named at the next start-up and can be started again where it stood; a computer clock that is off
// and a job whose first answers are all refused alike are said while the job runs; an import can
// leave the misses out; and the system's English failures reach the console in Chinese, with the
// system's own text kept after it.
#include <sys/mount.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include "testing/harness.h"

namespace norvu::itest {
namespace {

using ::testing::HasSubstr;

// A full EAN-13 code of a 12-digit body.
std::string ean13(const std::string& body) {
  int sum = 0;
  for (size_t i = 0; i < 12; ++i) sum += (body[i] - '0') * (i % 2 ? 3 : 1);
  return body + std::to_string((10 - sum % 10) % 10);
}

class ClerkTest : public ::testing::Test {
 protected:
  void startFake(std::vector<std::string> args) {
    central_ = Fake::start("fake-central", args);
    ASSERT_TRUE(central_ && central_->ready());
  }

  void startApp(bool viaFake = true) {
    EnvChanges env{{"NORVU_SDOGID", "u1"}};
    if (viaFake)
      env = {
          {"HTTP_PROXY", central_->url()}, {"http_proxy", central_->url()}, {"NORVU_SDOGID", "u1"}};
    app_ = Program::start(dir_, {"-no-open", "-addr", "127.0.0.1:0"}, env);
    ASSERT_TRUE(app_ && app_->ready()) << (app_ ? app_->stderrText() : "");
  }

  simdjson::dom::element stats() {
    body_ = Http::get(app_->hostPort(), "/api/stats").body;
    return parser_.parse(body_).value();
  }

  void startOK(const std::string& job, const char* path = "/api/start") {
    HttpResponse r = Http::post(app_->hostPort(), path, job);
    ASSERT_EQ(r.status, 200) << r.body;
  }

  // Waits for the running job to end (or for `until` to hold while it runs).
  simdjson::dom::element waitFor(bool running, int64_t minDone = 0) {
    for (int i = 0; i < 3000; ++i) {
      simdjson::dom::element s = stats();
      if (s["stats"]["running"].get_bool().value() == running && num(s["stats"], "done") >= minDone)
        return s;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "gave up waiting: " << body_;
    return stats();
  }

  std::vector<std::string> logged() { return logMessages(dir_.read("norvu-collector.log")); }

  bool loggedLine(const std::string& text) {
    for (const std::string& line : logged())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  TempDir dir_;
  std::unique_ptr<Fake> central_;
  std::unique_ptr<Program> app_;
  simdjson::dom::parser parser_;
  std::string body_;
};

// A kill in the middle of a job, then a start-up: the log names the job, /api/stats carries its
// plan and the counts last seen, and /api/resume starts the same plan, which skips what the killed
// job had done and asks the rest. Once that job has ended there is nothing to resume.
TEST_F(ClerkTest, AJobCutShortIsNamedAtStartUpAndResumesWhereItStood) {
  struct Case {
    const char* job;
    const char* named;  // what the start-up log line and the console say of it
    int64_t total;
  };
  std::string list;
  for (int i = 0; i < 60; ++i) list += ean13("6902000" + std::to_string(10000 + i)) + "\\n";
  const Case cases[] = {
      {R"({"mode":"range","start_body":"690100000000","end_body":"690100000059","concurrency":2,"delay_ms":0})",
       "范围 690100000000-690100000059,输出 products.jsonl", 60},
      {nullptr, "清单 60 个条码,输出 list.jsonl", 60},
  };
  const std::string listJob =
      R"({"mode":"list","concurrency":2,"delay_ms":0,"out_file":"list.jsonl","list":")" + list +
      "\"}";
  startFake({"-hit-rate", "1", "-latency-ms", "100"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    startApp();
    const int64_t before = num(stats()["stats"], "history_count");
    startOK(c.job ? c.job : listJob);
    waitFor(true, 10);
    std::this_thread::sleep_for(2500ms);  // a refresh of the counts on disk
    app_->process().kill(SIGKILL);
    app_->process().wait();
    ASSERT_THAT(dir_.read("norvu-job.json"), HasSubstr("\"ended\":false"));

    startApp();
    EXPECT_TRUE(loggedLine(std::string("上次任务未正常结束: ") + c.named))
        << dir_.read("norvu-collector.log");
    simdjson::dom::element s = stats();
    simdjson::dom::element cut = s["interrupted"];
    ASSERT_TRUE(cut.is_object()) << body_;
    EXPECT_EQ(num(cut, "total"), c.total);
    EXPECT_GE(num(cut, "done"), 10);
    EXPECT_EQ(str(cut["plan"], "mode"), c.job ? "range" : "list");
    const int64_t remembered = num(s["stats"], "history_count") - before;

    startOK(R"({"sdog_id":""})", "/api/resume");
    s = waitFor(false);
    EXPECT_TRUE(s["interrupted"].is_null()) << body_;
    EXPECT_EQ(num(s["stats"], "total"), c.total);
    EXPECT_EQ(num(s["stats"], "done"), c.total);
    EXPECT_EQ(num(s["stats"], "skipped"), remembered) << "what the killed job recorded is skipped";
    EXPECT_EQ(num(s["stats"], "hits"), c.total - remembered);
    EXPECT_THAT(dir_.read("norvu-job.json"), HasSubstr("\"ended\":true"));
    HttpResponse again = Http::post(app_->hostPort(), "/api/resume", "");
    EXPECT_EQ(again.status, 200) << "an ended plan may be started again too: " << again.body;
    waitFor(false);
    app_.reset();
    startApp();
    EXPECT_TRUE(stats()["interrupted"].is_null()) << body_;
    app_.reset();
  }
}

// The library's Date header against the computer's clock: an hour apart is logged at once and
// its clock reaches the console (which compares it with its own); a few seconds apart is not.
TEST_F(ClerkTest, AClockThatIsOffIsSaidAtOnce) {
  for (const int offset : {3600, 0}) {
    SCOPED_TRACE(offset);
    startFake({"-hit-rate", "1", "-clock-offset", std::to_string(offset)});
    startApp();
    const std::string first = offset != 0 ? "690100000000" : "690200000000";
    startOK(R"({"mode":"range","start_body":")" + first + R"(","end_body":")" +
            first.substr(0, 11) + "4\"}");
    simdjson::dom::element s = waitFor(false);
    int64_t libraryNow = 0;
    ASSERT_FALSE(s["library_now_ms"].get_int64().get(libraryNow)) << body_;
    const int64_t expected = (static_cast<int64_t>(std::time(nullptr)) + offset) * 1000;
    EXPECT_NEAR(static_cast<double>(libraryNow), static_cast<double>(expected), 5000.0);
    EXPECT_EQ(loggedLine("电脑时间与中心库相差 60 分钟,请校准时间"), offset != 0);
    app_.reset();
    std::remove(dir_.file("norvu-collector.log").c_str());
  }
}

// The first 20 answers all invalid with one retmsg: the console is told (a refused account or a
// clock that is off looks like that); one hit among them, or different texts, and it is not.
TEST_F(ClerkTest, FirstAnswersAllRefusedAlikeAreReported) {
  startFake({"-hit-rate", "1"});
  startApp();
  auto listOf = [](int bad, int good) {
    std::string list;
    for (int i = 0; i < bad; ++i) list += "100000000" + std::to_string(100 + i) + " ";
    for (int i = 0; i < good; ++i) list += "690102894106" + std::string("8 ");
    return R"({"mode":"list","recheck_misses":true,"concurrency":1,"list":")" + list + "\"}";
  };
  startOK(listOf(25, 0));
  simdjson::dom::element s = waitFor(false);
  ASSERT_TRUE(s["invalid_streak"].is_object()) << body_;
  EXPECT_EQ(num(s["invalid_streak"], "count"), 20);
  EXPECT_EQ(str(s["invalid_streak"], "retmsg"), "该条码为非国标条码");
  EXPECT_TRUE(loggedLine("前 20 个应答都是无效"));

  startOK(listOf(10, 1) + "");
  s = waitFor(false);
  EXPECT_TRUE(s["invalid_streak"].is_null()) << body_;
}

// hits_only uploads the products file's hit lines alone, byte for byte; without it the whole file
// goes, misses included, as before.
TEST_F(ClerkTest, ImportCanLeaveTheMissesOut) {
  const std::string hit = R"({"barcode":"6901028941068","name":"可乐","status":"hit"})";
  const std::string miss = R"({"barcode":"6901028941075","status":"miss","retmsg":"无"})";
  const std::string invalid = R"({"barcode":"12","status":"invalid"})";
  startFake({"-hit-rate", "1"});
  startApp();
  startOK(R"({"mode":"list","list":"6920202888883","log_miss":true})");
  waitFor(false);
  dir_.write("products.jsonl", hit + "\n" + miss + "\n" + invalid + "\n" + hit);
  auto goods = Fake::start("fake-goods");
  ASSERT_TRUE(goods && goods->ready());
  struct Case {
    const char* member;
    std::string uploaded;
  };
  const Case cases[] = {
      {R"(,"hits_only":true)", hit + "\n" + hit + "\n"},
      {R"(,"hits_only":false)", hit + "\n" + miss + "\n" + invalid + "\n" + hit},
      {"", hit + "\n" + miss + "\n" + invalid + "\n" + hit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    HttpResponse r =
        Http::post(app_->hostPort(), "/api/import",
                   R"({"api_url":")" + goods->url() +
                       R"(","username":"admin","password":"admin123")" + c.member + "}");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Http::get(goods->hostPort(), "/last-upload").body, c.uploaded);
  }
  HttpResponse bad =
      Http::post(app_->hostPort(), "/api/import",
                 R"({"api_url":"http://x","username":"a","password":"b","hits_only":"yes"})");
  EXPECT_EQ(bad.status, 400);
}

// The system's failures in Chinese, its own text kept after it: a working folder on a read-only
// disk is said at start-up (console and stats) and in a job's refusal; an import address without
// http://, or one whose host cannot be found, is named so.
TEST_F(ClerkTest, SystemFailuresAreSaidInChinese) {
  startFake({"-hit-rate", "1"});
  startApp(false);  // no proxy: the import addresses are tried as they are
  struct Case {
    std::string url;
    std::string text;
  };
  const Case cases[] = {
      {"127.0.0.1:1/ping", "无法连接 Goods 系统: 地址不对,应以 http:// 开头("},
      {"ftp://127.0.0.1:1", "无法连接 Goods 系统: 地址不对,应以 http:// 开头("},
      {"http://no-such-host.invalid", "无法连接 Goods 系统: 无法解析 Goods 系统地址("},
  };
  // A job only to make the products file the import reads: with no proxy it asks the real library,
  // which a test cannot reach, so it would hold; it is stopped at once.
  startOK(R"({"mode":"list","list":"12"})");
  ASSERT_EQ(Http::post(app_->hostPort(), "/api/stop", "").status, 200);
  waitFor(false);
  for (const Case& c : cases) {
    HttpResponse r = Http::post(app_->hostPort(), "/api/import",
                                R"({"api_url":")" + c.url + R"(","username":"a","password":"b"})");
    EXPECT_EQ(r.status, 502) << c.url;
    EXPECT_THAT(r.body, HasSubstr(c.text)) << c.url;
    EXPECT_THAT(r.body, HasSubstr(")\""))
        << "the client's own text follows in brackets: " << r.body;
  }
  app_.reset();

  TmpfsDisk disk(dir_.path(), "64k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  ASSERT_EQ(::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
  startApp(false);
  // Windows reports a read-only disk as a refused access, and says so in its own words.
  const std::string said =
      underWine()
          ? "工作文件夹无法写入: 没有权限("
          : "工作文件夹无法写入: 文件夹只读(open norvu-write-check.tmp: Read-only file system)";
  EXPECT_THAT(app_->stdoutText() + app_->stderrText(), HasSubstr(said));
  EXPECT_THAT(str(stats(), "folder_problem"), HasSubstr(said)) << body_;
  HttpResponse r = Http::post(app_->hostPort(), "/api/start", R"({"mode":"list","list":"12"})");
  EXPECT_EQ(r.status, 400);
  if (underWine()) {
    EXPECT_THAT(r.body, HasSubstr("打开输出文件失败: 没有权限("));
  } else {
    EXPECT_THAT(r.body, HasSubstr("打开输出文件失败: 文件夹只读(open "));
    EXPECT_THAT(r.body, HasSubstr("products.jsonl: Read-only file system)"));
  }
  app_.reset();
}

}  // namespace
}  // namespace norvu::itest
