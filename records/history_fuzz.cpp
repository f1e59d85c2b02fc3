// The history set, the collected.txt reader and the snapshot on arbitrary input, against a plain
// std::unordered_set of strings. The set keeps check-digit EAN-13 codes as bodies in bitmaps and
// everything else in hash sets; a fault there makes a job skip a barcode it never answered, or ask
// again for one it has. Every insert, erase and lookup must give the plain set's answer, also
// after bulk merges read from a collected.txt file, subtractions and a snapshot round trip.
//
// Input: lines; a line starting with '+' inserts the rest, '-' erases it, '?' looks it up; '#'
// merges the lines gathered so far (as a collected.txt file read back), '=' subtracts them, '@'
// replaces the set by its snapshot read back; any other line is gathered. What is gathered at the
// end is merged.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/unicode_text.h"
#include "records/collected_file.h"
#include "records/history.h"
#include "records/history_snapshot.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "history_fuzz: %s\n", what);
  std::abort();
}

// A folder of the fuzzer's own for the collected.txt and snapshot files.
const std::string& scratch() {
  static const std::string dir = [] {
    char name[] = "/tmp/history_fuzz_XXXXXX";
    return std::string(::mkdtemp(name) ? name : "/tmp");
  }();
  return dir;
}

void writeText(const std::string& path, std::string_view text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// What readCollected must return for `text`: each LF-ended line (the last one may lack it),
// trimmed, blank ones dropped.
std::unordered_set<std::string> expectedLines(std::string_view text) {
  std::unordered_set<std::string> out;
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    const std::string_view line = norvu::trimUnicodeSpace(text.substr(0, lf));
    if (!line.empty()) out.emplace(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return out;
}

struct State {
  norvu::HistorySet set;
  std::unordered_set<std::string> model;
  std::string gathered;

  norvu::HistorySet readGathered() {
    const std::string path = scratch() + "/collected.txt";
    writeText(path, gathered);
    norvu::CollectedRead r = norvu::readCollected(path);
    check(r.covered == gathered.rfind('\n') + 1, "covered is not the last line feed");
    gathered.clear();
    return std::move(r.set);
  }
  void merge() {
    for (const std::string& l : expectedLines(gathered)) model.insert(l);
    set.merge(readGathered());
  }
  void subtract() {
    for (const std::string& l : expectedLines(gathered)) model.erase(l);
    set.subtract(readGathered());
  }
  // The snapshot of the set over an empty collected.txt, read back in its place.
  void roundTrip() {
    const std::string collected = scratch() + "/collected.txt";
    const std::string snap = scratch() + "/snapshot";
    writeText(collected, "");
    check(norvu::saveHistory(collected, snap, set, 0).ok(), "snapshot not written");
    norvu::CollectedRead r = norvu::loadHistory(collected, snap);
    check(r.from == 0 && r.covered == 0, "snapshot not used");
    set = std::move(r.set);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  State s;
  while (!in.empty()) {
    const size_t lf = in.find('\n');
    const std::string_view line = in.substr(0, lf);
    in.remove_prefix(lf == std::string_view::npos ? in.size() : lf + 1);
    const char op = line.empty() ? 0 : line[0];
    const std::string_view arg = line.empty() ? line : line.substr(1);
    if (op == '+') {
      check(s.set.insert(arg) == s.model.emplace(arg).second, "insert disagrees on novelty");
    } else if (op == '-') {
      check(s.set.erase(arg) == (s.model.erase(std::string(arg)) == 1), "erase disagrees");
    } else if (op == '?') {
      check(s.set.contains(arg) == s.model.contains(std::string(arg)), "lookup disagrees");
    } else if (line == "#") {
      s.merge();
    } else if (line == "=") {
      s.subtract();
    } else if (line == "@") {
      s.roundTrip();
    } else {
      s.gathered.append(line);
      s.gathered.push_back('\n');
    }
    check(s.set.size() == s.model.size(), "size disagrees");
  }
  s.merge();
  check(s.set.size() == s.model.size(), "size disagrees");
  for (const std::string& k : s.model) check(s.set.contains(k), "a member is missing");
  return 0;
}
