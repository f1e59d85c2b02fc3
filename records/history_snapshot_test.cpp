#include "records/history_snapshot.h"

#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "base/unicode_text.h"
#include "testing/ean13.h"
#include "testing/temp_dir.h"

namespace norvu {
namespace {

// What a full read of `text` must give: each line, trimmed, blank ones dropped.
std::unordered_set<std::string> linesOf(std::string_view text) {
  std::unordered_set<std::string> out;
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    const std::string_view line = trimUnicodeSpace(text.substr(0, lf));
    if (!line.empty()) out.emplace(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return out;
}

using testing::ean13;

// Lines of every kind: check-digit codes in a run and spread over blocks, codes with a wrong check
// digit, short digit strings, text.
std::string someLines(int seed, int n) {
  std::string out;
  for (int i = 0; i < n; i++) {
    const uint64_t v = static_cast<uint64_t>(seed) * 1000003 + i;
    switch (i % 5) {
      case 0:
      case 1:
        out += "69010" + std::to_string(10000000 + v % 90000000) + "\n";
        break;
      case 2:
        out += std::to_string(1000000000000 + v * 7919 % 8999999999999) + "\n";
        break;
      case 3:
        out += std::to_string(v % 100000) + "\n";
        break;
      default:
        out += "商品-" + std::to_string(v) + "\n";
    }
  }
  return out;
}

class Snapshot : public ::testing::Test {
 protected:
  std::string collected(std::string_view text) { return tmp_.write("collected.txt", text); }
  // Saves a snapshot of `text` as collected.txt's whole content.
  void snapshotOf(std::string_view text) {
    const std::string path = collected(text);
    HistorySet set;
    for (const std::string& l : linesOf(text)) set.insert(l);
    ASSERT_TRUE(saveHistory(path, snap_, set, text.size()).ok());
  }
  // Loads the history and checks it against collected.txt's present lines; returns where the
  // lines were read from (0: the snapshot was not used).
  uint64_t loadAndCheck() {
    const std::string text = tmp_.read("collected.txt");
    CollectedRead r = loadHistory(tmp_.file("collected.txt"), snap_);
    const std::unordered_set<std::string> want = linesOf(text);
    EXPECT_EQ(r.set.size(), want.size());
    for (const std::string& l : want) EXPECT_TRUE(r.set.contains(l)) << l;
    EXPECT_EQ(r.covered, text.rfind('\n') + 1);
    return r.from;
  }
  testing::TempDir tmp_;
  const std::string snap_ = tmp_.file(kHistorySnapshotName);
};

// Every way a snapshot can fail to fit collected.txt: the load is a full read with the right
// answer; a snapshot that fits is used and only the bytes after it are read.
TEST_F(Snapshot, FaultsFallBackToAFullRead) {
  const std::string base = someLines(1, 3000), more = someLines(2, 200);
  // A snapshot of some megabytes, read in several pieces and a body block straight past them.
  std::string large = base;
  for (uint64_t i = 0; i < 1200000; i++) large += ean13(690100000000 + i * 100) + "\n";
  struct Case {
    const char* what;
    std::function<void()> arrange;
    bool used;
    const std::string* text = nullptr;  // the collected.txt it fits, when not `base`
  };
  const std::vector<Case> cases = {
      {"fits", [&] { snapshotOf(base); }, true},
      {"fits, megabytes long", [&] { snapshotOf(large); }, true, &large},
      {"stale: lines appended since",
       [&] {
         snapshotOf(base);
         collected(base + more);
       },
       true},
      {"unfinished last line after it",
       [&] {
         snapshotOf(base);
         collected(base + "6901028941068");
       },
       true},
      {"missing", [&] { collected(base); }, false},
      {"empty file", [&] { snapshotOf(base), tmp_.write(kHistorySnapshotName, ""); }, false},
      {"truncated",
       [&] {
         snapshotOf(base);
         const std::string s = tmp_.read(kHistorySnapshotName);
         tmp_.write(kHistorySnapshotName, s.substr(0, s.size() - 1));
       },
       false},
      {"one byte changed",
       [&] {
         snapshotOf(base);
         std::string s = tmp_.read(kHistorySnapshotName);
         s[s.size() / 2] ^= 0x10;
         tmp_.write(kHistorySnapshotName, s);
       },
       false},
      {"foreign: another collected.txt of the same length",
       [&] {
         std::string other = base;
         other.replace(other.size() - 15, 14, "6920202888883 ");
         snapshotOf(other);
         collected(base);
       },
       false},
      {"from a longer file",
       [&] {
         snapshotOf(base + more);
         collected(base);
       },
       false},
      {"collected.txt rewritten shorter",
       [&] {
         snapshotOf(base);
         collected(more);
       },
       false},
      {"collected.txt rewritten, then grown past it",
       [&] {
         snapshotOf(base);
         collected(more + base);
       },
       false},
      {"collected.txt removed",
       [&] {
         snapshotOf(base);
         collected("");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(snap_.c_str());
    c.arrange();
    const uint64_t from = loadAndCheck();
    if (c.used) {
      EXPECT_EQ(from, (c.text ? *c.text : base).size());
    } else {
      EXPECT_EQ(from, 0u);
    }
  }
}

// A process killed while it writes a snapshot leaves some first bytes of the new one: in the
// temporary file beside the old snapshot (the writer's way), or, were it written in place, in the
// snapshot's own name. At every such point the load gives every line of collected.txt.
TEST_F(Snapshot, CutShortAtAnyByteLosesNothing) {
  const std::string base = someLines(3, 10), more = someLines(4, 5);  // a snapshot of ~300 bytes
  snapshotOf(base);
  const std::string old = tmp_.read(kHistorySnapshotName);
  snapshotOf(base + more);
  const std::string next = tmp_.read(kHistorySnapshotName);
  ASSERT_TRUE(writeSnapshotFile(snap_, old).ok());
  for (size_t cut = 0; cut < next.size(); cut++) {
    tmp_.write(std::string(kHistorySnapshotName) + ".tmp", next.substr(0, cut));
    ASSERT_EQ(loadAndCheck(), base.size()) << cut;  // the old one, and the lines after it
    tmp_.write(kHistorySnapshotName, next.substr(0, cut));
    ASSERT_EQ(loadAndCheck(), 0u) << cut;
    tmp_.write(kHistorySnapshotName, old);
  }
  // A finished write replaces the old snapshot, leaving no temporary file.
  ASSERT_TRUE(writeSnapshotFile(snap_, next).ok());
  EXPECT_FALSE(testing::fileExists(snap_ + ".tmp"));
  EXPECT_EQ(loadAndCheck(), base.size() + more.size());
}

}  // namespace
}  // namespace norvu
