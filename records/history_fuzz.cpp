// The history set and the collected.txt reader on arbitrary input. The history set packs digit
// strings into integers and keeps bulk loads in a sorted vector beside a hash set; a fault there
// makes a job skip a barcode it never answered, or ask again for one it has. It is checked against
// a plain set of strings through a sequence of inserts, bulk merges and lookups, with the bulk
// loads read from a collected.txt file made of the input.
//
// Input: lines; a line starting with '+' inserts the rest, '?' looks the rest up, '#' merges the
// lines gathered so far (as a collected.txt file read back), anything else is gathered; what is
// gathered at the end is merged as a batch.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "base/unicode_text.h"
#include "records/collected_file.h"
#include "records/history.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "history_fuzz: %s\n", what);
  std::abort();
}

const std::string& scratchFile() {
  static const std::string path = [] {
    char name[] = "/tmp/history_fuzz_XXXXXX";
    int fd = ::mkstemp(name);
    if (fd >= 0) ::close(fd);
    return std::string(name);
  }();
  return path;
}

// What readCollected must return for `text`: each LF-ended line (the last one may lack it),
// trimmed, blank ones dropped.
std::set<std::string> expectedLines(std::string_view text) {
  std::set<std::string> out;
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    const std::string_view line = norvu::trimUnicodeSpace(text.substr(0, lf));
    if (!line.empty()) out.emplace(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  norvu::HistorySet set;
  std::set<std::string> model;
  std::string gathered;
  // Through a collected.txt file (the reader), or straight into a batch (cheaper, for the end).
  auto mergeGathered = [&](bool viaFile) {
    const std::set<std::string> lines = expectedLines(gathered);
    norvu::HistorySet::Batch batch;
    if (viaFile) {
      std::FILE* f = std::fopen(scratchFile().c_str(), "wb");
      if (!f) return;
      std::fwrite(gathered.data(), 1, gathered.size(), f);
      std::fclose(f);
      batch = norvu::readCollected(scratchFile());
    } else {
      for (const std::string& l : lines) batch.add(l);
    }
    set.merge(std::move(batch));
    model.insert(lines.begin(), lines.end());
    gathered.clear();
  };
  while (!in.empty()) {
    const size_t lf = in.find('\n');
    const std::string_view line = in.substr(0, lf);
    in.remove_prefix(lf == std::string_view::npos ? in.size() : lf + 1);
    if (!line.empty() && line[0] == '+') {
      const std::string_view key = line.substr(1);
      check(set.insert(key) == model.emplace(key).second, "insert disagrees on novelty");
    } else if (!line.empty() && line[0] == '?') {
      check(set.contains(line.substr(1)) == (model.count(std::string(line.substr(1))) == 1),
            "lookup disagrees");
    } else if (line == "#") {
      mergeGathered(true);
    } else {
      gathered.append(line);
      gathered.push_back('\n');
    }
  }
  mergeGathered(false);
  check(set.size() == model.size(), "size disagrees");
  for (const std::string& k : model) check(set.contains(k), "a member is missing");
  return 0;
}
