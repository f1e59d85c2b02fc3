// A snapshot of the history set beside collected.txt, so that a start with a long history reads
// a compact file and only the lines appended since, instead of every line. It is a cache, never
// the source of truth: it names how many bytes of collected.txt it covers and a hash of their
// last ones, and a start that finds it damaged, from another file, covering more than the file
// holds, or over bytes that have changed reads collected.txt whole instead, silently. It is
// written to a temporary file that replaces it in one step, so a crash leaves the old snapshot
// or the new one, never a part of one that is trusted (a checksum over the whole file refuses
// any other damage).
//
// The encoding is taken part by part (each body block, then the other texts), so that a caller
// can hold its lock for one part at a time and write the file without it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "records/collected_file.h"
#include "records/history.h"
#include "records/working_files.h"

namespace norvu {

// Beside collected.txt; one of the program's own files.
inline constexpr const char* kHistorySnapshotName = kHistorySnapshotFileName;

class SnapshotEncoder {
 public:
  static constexpr size_t kParts = HistorySet::kBodyBlocks + 1;
  SnapshotEncoder(uint64_t covered, uint64_t tailHash);
  // Part i < kBodyBlocks is body block i, the last part the other texts.
  void addPart(const HistorySet& set, size_t part);
  // The file's bytes; the encoder is spent.
  std::string finish();

 private:
  std::string out_;
};

// The hash a snapshot keeps of the bytes of collected.txt it covers (their last few KiB and
// their count); nullopt when the file is shorter or cannot be read.
std::optional<uint64_t> collectedTailHash(const std::string& collectedPath, uint64_t covered);

// Writes `bytes` to `path` by way of path + ".tmp": written, synced, then put in its place.
Status writeSnapshotFile(const std::string& path, std::string_view bytes);

// A snapshot of `set` covering the first `covered` bytes of collected.txt, written to
// `snapshotPath` (the whole set at once, for callers that hold no lock).
Status saveHistory(const std::string& collectedPath, const std::string& snapshotPath,
                   const HistorySet& set, uint64_t covered);

// The history of collected.txt: the snapshot when it fits the file, then the lines after the
// bytes it covers; the whole file otherwise.
CollectedRead loadHistory(const std::string& collectedPath, const std::string& snapshotPath);

}  // namespace norvu
