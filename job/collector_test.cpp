#include "job/collector.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "base/unicode_text.h"
#include "platform/env.h"
#include "platform/system.h"
#include "records/collected_file.h"
#include "records/history_snapshot.h"
#include "records/product.h"
#include "testing/temp_dir.h"

namespace norvu {

// Sets up states the public calls reach only through a whole job.
struct CollectorPeer {
  static void remember(Collector& c, const std::string& barcode) {
    MutexLock lock(&c.mu_);
    c.seen_.insert(barcode);
  }
  static void setCancel(Collector& c, const CancelSource& cancel) {
    MutexLock lock(&c.mu_);
    c.cancel_ = cancel;
  }
  static void setCurrent(Collector& c, std::string barcode) { c.setCurrent(std::move(barcode)); }
  // A job's own append of answered barcodes, with their history inserts before it, as a run does.
  static Status appendOwn(Collector& c, std::unique_ptr<AppendFile>& file,
                          const std::string& barcode) {
    {
      MutexLock lock(&c.mu_);
      c.seen_.insert(barcode);
    }
    return c.appendCollectedTo(file, barcode + "\n");
  }
  static void readOn(Collector& c) { c.readCollectedOn(); }
  static uint64_t covered(Collector& c) {
    MutexLock lock(&c.mu_);
    return c.collectedCovered_;
  }
  // What a snapshot would be written from: the codes collected.txt holds.
  static size_t inFile(Collector& c) {
    MutexLock lock(&c.mu_);
    return c.seen_.size();
  }
};
namespace {

// Each test runs in a fresh working directory of its own.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    oldDir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override { std::filesystem::current_path(oldDir_); }
  static void write(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }
  std::filesystem::path oldDir_;
  testing::TempDir tmp_;
  const std::string dir_ = tmp_.path();
};

std::string productsLine(std::string barcode) {
  Product p;
  p.Barcode = std::move(barcode);
  p.Name = "名称";
  p.Status = "hit";
  return productLine(p);
}

using LoadCollected = InTempDir;

TEST_F(LoadCollected, TrimsSkipsBlankAndCountsDistinct) {
  write("collected.txt", "6901028941068\r\n  6920202888883  \n\n6901028941068\n");
  Collector c;
  c.loadCollected();
  EXPECT_EQ(c.snapshot().HistoryCount, 2);
  EXPECT_TRUE(c.remembers("6901028941068"));
  EXPECT_TRUE(c.remembers("6920202888883"));
}

TEST_F(LoadCollected, LongLineDoesNotStopTheLoad) {
  std::string longLine(70000, '7');
  write("collected.txt", "1\n2\n" + longLine + "\n4006381333931");  // last line without LF
  Collector c;
  c.loadCollected();
  EXPECT_EQ(c.historySize(), 4u);
  EXPECT_TRUE(c.remembers(longLine));
  EXPECT_TRUE(c.remembers("4006381333931"));
}

TEST_F(LoadCollected, MissingFileLeavesTheSetEmpty) {
  Collector c;
  c.loadCollected();
  EXPECT_EQ(c.historySize(), 0u);
}

// Lines cross the reader's block ends (and, past 8 MB, go from the splitting thread to the
// inserting one); every one of them must arrive whole, and the read covers the last line feed.
TEST_F(LoadCollected, ManyBlocks) {
  for (const int n : {400000, 700000}) {  // about 5.7 MB and 9.9 MB
    std::string text;
    for (int i = 0; i < n; i++)
      text += std::to_string(6901000000000LL + i) + (i % 3 ? "\n" : "\r\n");
    write("collected.txt", text);
    CollectedRead read = readCollected("collected.txt");
    EXPECT_EQ(read.set.size(), static_cast<size_t>(n));
    EXPECT_EQ(read.covered, text.size());
    for (int i = 0; i < n; i += 997)
      ASSERT_TRUE(read.set.contains(std::to_string(6901000000000LL + i))) << i;
  }
}

// The snapshot holds what collected.txt holds, not what a products file added: a new collector
// gets the same history from it and from the lines appended after it, and a barcode only the
// products file knew is not taken for one collected.txt holds.
TEST_F(LoadCollected, SnapshotHoldsWhatCollectedTxtHolds) {
  std::string text;
  const int n = 320000;  // about 4.5 MB: large enough for a snapshot
  for (int i = 0; i < n; i++) text += std::to_string(6901000000000LL + i) + "\n";
  write("collected.txt", text);
  write("products.jsonl", productsLine("4006381333931") + "\n");
  {
    Collector c;
    c.loadCollected();
    ASSERT_TRUE(c.loadSeen("products.jsonl").ok());
    EXPECT_EQ(c.historySize(), n + 1u);
    c.saveHistorySnapshot();
  }
  ASSERT_TRUE(testing::fileExists(kHistorySnapshotName));
  std::ofstream("collected.txt", std::ios::app | std::ios::binary) << "6920202888883\n";
  Collector c;
  c.loadCollected();
  EXPECT_EQ(c.historySize(), n + 1u);
  EXPECT_TRUE(c.remembers("6920202888883"));
  EXPECT_TRUE(c.remembers("6901000000000"));
  EXPECT_TRUE(c.remembers(std::to_string(6901000000000LL + n - 1)));
  EXPECT_FALSE(c.remembers("4006381333931"));
}

// One offset says how much of collected.txt the history holds: the job's own appends move it on
// when they land right there (so that no later read takes them again), another copy's lines are
// read on from it, and a file cut back is read afresh while what it lost stays remembered, outside
// what a snapshot would claim the file holds.
TEST_F(LoadCollected, OneOffsetForOwnAppendsAndOthers) {
  const std::string a = "6901028941068\n";  // every line below is 14 bytes
  write("collected.txt", a);
  Collector c;
  c.loadCollected();
  std::unique_ptr<AppendFile> own;  // the job's collected.txt, opened at its first append
  struct Step {
    const char* what;
    std::function<void()> act;
    uint64_t covered;
    size_t inFile, remembered;
  };
  const Step steps[] = {
      {"own append", [&] { ASSERT_TRUE(CollectorPeer::appendOwn(c, own, "6920202888883").ok()); },
       28, 2, 2},
      {"another copy appends",
       [&] {
         std::ofstream("collected.txt", std::ios::app | std::ios::binary) << "4006381333931\n";
       },
       28, 2, 2},
      {"own append behind it: the offset waits",
       [&] { ASSERT_TRUE(CollectorPeer::appendOwn(c, own, "9780201379624").ok()); }, 28, 3, 3},
      {"read on: both taken", [&] { CollectorPeer::readOn(c); }, 56, 4, 4},
      {"cut back and written anew", [&] { write("collected.txt", "6901234567892\n"); }, 56, 4, 4},
      {"read afresh", [&] { CollectorPeer::readOn(c); }, 14, 1, 5},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    EXPECT_EQ(CollectorPeer::covered(c), s.covered);
    EXPECT_EQ(CollectorPeer::inFile(c), s.inFile);
    EXPECT_EQ(c.historySize(), s.remembered);
  }
  for (const char* b :
       {"6901028941068", "6920202888883", "4006381333931", "9780201379624", "6901234567892"})
    EXPECT_TRUE(c.remembers(b)) << b;
}

TEST(TrimSpace, UnicodeWhiteSpace) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  123\t\r", "123"},
      {"\v\f123\x85", "123\x85"},  // a lone 0x85 byte is not U+0085
      {"\xC2\x85\xC2\xA0"
       "123\xE3\x80\x80",
       "123"},
      {"\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A"
       "1 2\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F",
       "1 2"},
      {"\xE2\x80\x8B"
       "1",
       "\xE2\x80\x8B"
       "1"},  // zero width space is not white space
      {"\xE3\x80\x80", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trimUnicodeSpace(c.in), c.want) << c.in;
}

using LoadSeen = InTempDir;

TEST_F(LoadSeen, Fixtures) {
  struct Case {
    const char* what;
    std::string text;
    size_t want;
  } cases[] = {
      {"last record cut short",
       productsLine("1") + productsLine("2") + productsLine("3").substr(0, 30), 2},
      {"byte-order mark before a record", "\xEF\xBB\xBF" + productsLine("1"), 1},
      {"missing or empty barcode, then more",
       R"({"name":"x"})"
       "\n" +
           productsLine("") + productsLine("1") + "null\n" + productsLine("2"),
       2},
      {"numeric barcode is skipped",
       productsLine("1") +
           R"({"barcode":6901028941068})"
           "\n" +
           productsLine("2"),
       2},
      {"record glued onto a cut one, in the middle",
       productsLine("1") + productsLine("2").substr(0, 20) + productsLine("3") + productsLine("4"),
       3},
      {"barcode kept untrimmed", productsLine(" 1 "), 1},
  };
  for (const auto& c : cases) {
    write("products.jsonl", c.text);
    Collector col;
    EXPECT_TRUE(col.loadSeen("products.jsonl").ok()) << c.what;
    EXPECT_EQ(col.historySize(), c.want) << c.what;
  }
  Collector col;
  write("products.jsonl", productsLine(" 1 "));
  col.loadSeen("products.jsonl");
  EXPECT_TRUE(col.remembers(" 1 "));
  EXPECT_FALSE(col.remembers("1"));
}

TEST_F(LoadSeen, OnlyAMissingFileIsQuiet) {
  Collector c;
  EXPECT_TRUE(c.loadSeen(dir_ + "/none.jsonl").ok());
  write("plain", "x");
  EXPECT_TRUE(c.loadSeen(dir_ + "/plain/none.jsonl").ok());
  auto err = c.loadSeen(dir_ + "/" + std::string(300, 'n') + ".jsonl");  // name too long
  if (err.ok() && runningUnderWine())
    GTEST_SKIP() << "Wine artefact: Wine reports a name part over 255 characters as a missing file "
                    "(its Unix open fails with ENAMETOOLONG, which it turns into \"not found\"); "
                    "Windows itself calls the name invalid";
  ASSERT_FALSE(err.ok());
  if (kWindows) {
    // Windows calls a name component beyond 255 characters invalid rather than too long.
    const int sysErrno = err.error().sysErrno;
    EXPECT_TRUE(sysErrno == ENAMETOOLONG || sysErrno == EINVAL) << sysErrno;
  } else {
    EXPECT_EQ(err.error().sysErrno, ENAMETOOLONG);
  }
  EXPECT_NE(err.error().message.find("open "), std::string::npos) << err.error().message;
  EXPECT_EQ(c.historySize(), 0u);
}

TEST_F(LoadSeen, AddsToWhatIsThere) {
  write("collected.txt", "1\n2\n");
  write("products.jsonl", productsLine("2") + productsLine("3"));
  Collector c;
  c.loadCollected();
  CollectorPeer::remember(c, "4");
  ASSERT_TRUE(c.loadSeen("products.jsonl").ok());
  EXPECT_EQ(c.snapshot().HistoryCount, 4);
}

TEST(Collector, RecentKeepsTheNewestSixty) {
  Collector c;
  EXPECT_TRUE(c.recentResults().empty());
  for (int i = 0; i < 61; i++) {
    Product p;
    p.Barcode = std::to_string(i);
    c.pushRecent(p);
  }
  auto got = c.recentResults();
  ASSERT_EQ(got.size(), 60u);
  for (int i = 0; i < 60; i++) EXPECT_EQ(got[i].Barcode, std::to_string(i + 1));
}

TEST(Collector, FreshSnapshotAndStop) {
  Collector c;
  c.stop();  // no job yet: nothing to fire
  // Nothing of a job yet: no plan, no outage (its whole text is pinned by the frame's test).
  const Stats fresh = c.snapshot();
  EXPECT_FALSE(fresh.Running);
  EXPECT_EQ(fresh.Total, 0);
  EXPECT_EQ(fresh.OutFile, "");
  EXPECT_EQ(fresh.Plan.Mode, "");
  EXPECT_EQ(fresh.OutageS, -1);
  CollectorPeer::setCurrent(c, "6901028941068");
  EXPECT_EQ(c.snapshot().Current, "6901028941068");

  CancelSource job;
  CollectorPeer::setCancel(c, job);
  c.stop();
  EXPECT_TRUE(job.stop_requested());
  c.stop();  // a stale handle fires again harmlessly
}

TEST(ResolveSdogID, EnvironmentBeforeFlag) {
  struct Case {
    const char* env;  // nullptr: unset
    std::string flag, want;
  } cases[] = {
      {"env-id", "flag-id", "env-id"},
      {"", "flag-id", "flag-id"},
      {nullptr, "flag-id", "flag-id"},
      {" env ", "", " env "},  // not trimmed
  };
  for (const auto& c : cases) {
    if (c.env)
      setEnv("NORVU_SDOGID", c.env);
    else
      unsetEnv("NORVU_SDOGID");
    EXPECT_EQ(resolveSdogID(c.flag), c.want) << (c.env ? c.env : "(unset)");
  }
  unsetEnv("NORVU_SDOGID");
}

}  // namespace
}  // namespace norvu
