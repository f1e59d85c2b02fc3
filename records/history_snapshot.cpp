// The snapshot file, in order: a header (magic, covered bytes, tail hash), then one record per
// part that holds anything (body blocks in the bitmaps' own portable form, packed keys, texts),
// then an end tag and a checksum of everything before it. Numbers are little-endian, as on every
// system the program runs on.
#include "records/history_snapshot.h"

#include <roaring/roaring.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/file.h"
#include "platform/read_file.h"

namespace norvu {

namespace {

constexpr char kMagic[8] = {'N', 'V', 'H', 'I', 'S', 'T', '0', '1'};
constexpr uint8_t kBlockTag = 1, kPackedTag = 2, kTextsTag = 3, kEndTag = 0xEE;
// How much of collected.txt before the covered offset the hash reads.
constexpr uint64_t kTail = 4096;

// A 64-bit hash over eight-byte words: not cryptographic, only sure to change with the data.
uint64_t hashBytes(const char* p, size_t n, uint64_t seed) {
  constexpr uint64_t k1 = 0x9E3779B97F4A7C15, k2 = 0xC2B2AE3D27D4EB4F;
  uint64_t h = seed ^ (n * k1);
  auto mix = [&](uint64_t w) {
    w *= k2;
    w ^= w >> 31;
    h = (h ^ w) * k1;
    h ^= h >> 29;
  };
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    mix(w);
  }
  uint64_t w = 0;
  std::memcpy(&w, p, n);
  mix(w ^ (uint64_t{n} << 56));
  return h;
}

template <typename T>
void put(std::string& out, T v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Reads what the encoder wrote, refusing to step past the end.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  template <typename T>
  bool get(T& v) {
    if (in_.size() < sizeof v) return false;
    std::memcpy(&v, in_.data(), sizeof v);
    in_.remove_prefix(sizeof v);
    return true;
  }
  bool bytes(size_t n, std::string_view& v) {
    if (in_.size() < n) return false;
    v = in_.substr(0, n);
    in_.remove_prefix(n);
    return true;
  }
  bool atEnd() const { return in_.empty(); }

 private:
  std::string_view in_;
};

struct Snapshot {
  HistorySet set;
  uint64_t covered = 0;
  uint64_t tailHash = 0;
};

bool readBlock(Reader& r, HistorySet& set) {
  uint32_t high;
  uint64_t len;
  std::string_view bytes;
  if (!r.get(high) || !r.get(len) || !r.bytes(len, bytes)) return false;
  if (high >= HistorySet::kBodyBlocks || set.bodyBlock(high)) return false;
  roaring_bitmap_t* b = roaring_bitmap_portable_deserialize_safe(bytes.data(), bytes.size());
  if (!b) return false;
  if (roaring_bitmap_portable_size_in_bytes(b) != len) {
    roaring_bitmap_free(b);
    return false;
  }
  set.adoptBodyBlock(high, b);
  return true;
}

bool readPacked(Reader& r, HistorySet& set) {
  uint64_t n;
  if (!r.get(n)) return false;
  for (uint64_t i = 0; i < n; i++) {
    uint64_t key;
    if (!r.get(key)) return false;
    set.insertPacked(key);
  }
  return true;
}

bool readTexts(Reader& r, HistorySet& set) {
  uint64_t n;
  if (!r.get(n)) return false;
  for (uint64_t i = 0; i < n; i++) {
    uint32_t len;
    std::string_view text;
    if (!r.get(len) || !r.bytes(len, text)) return false;
    set.insert(text);
  }
  return true;
}

std::optional<Snapshot> decode(std::string_view file) {
  constexpr size_t kTrailer = 1 + sizeof(uint64_t);
  if (file.size() < sizeof kMagic + 16 + kTrailer) return std::nullopt;
  if (std::memcmp(file.data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
  const std::string_view body = file.substr(0, file.size() - sizeof(uint64_t));
  uint64_t sum;
  std::memcpy(&sum, file.data() + body.size(), sizeof sum);
  if (static_cast<uint8_t>(body.back()) != kEndTag || hashBytes(body.data(), body.size(), 0) != sum)
    return std::nullopt;
  Snapshot s;
  Reader r(body.substr(sizeof kMagic, body.size() - sizeof kMagic - 1));
  if (!r.get(s.covered) || !r.get(s.tailHash)) return std::nullopt;
  while (!r.atEnd()) {
    uint8_t tag;
    r.get(tag);
    const bool ok = tag == kBlockTag    ? readBlock(r, s.set)
                    : tag == kPackedTag ? readPacked(r, s.set)
                    : tag == kTextsTag  ? readTexts(r, s.set)
                                        : false;
    if (!ok) return std::nullopt;
  }
  return s;
}

// The snapshot at `path` when it decodes and fits the collected file's present bytes.
std::optional<Snapshot> fittingSnapshot(const std::string& collectedPath,
                                        const std::string& snapshotPath) {
  Result<std::string> file = readWholeFile(snapshotPath);
  if (!file) return std::nullopt;
  std::optional<Snapshot> s = decode(*file);
  if (!s) return std::nullopt;
  std::optional<uint64_t> hash = collectedTailHash(collectedPath, s->covered);
  if (!hash || *hash != s->tailHash) return std::nullopt;
  return s;
}

}  // namespace

SnapshotEncoder::SnapshotEncoder(uint64_t covered, uint64_t tailHash) {
  out_.append(kMagic, sizeof kMagic);
  put(out_, covered);
  put(out_, tailHash);
}

void SnapshotEncoder::addPart(const HistorySet& set, size_t part) {
  if (part < HistorySet::kBodyBlocks) {
    const roaring_bitmap_t* b = set.bodyBlock(part);
    if (!b || roaring_bitmap_is_empty(b)) return;
    const uint64_t len = roaring_bitmap_portable_size_in_bytes(b);
    put(out_, kBlockTag);
    put(out_, static_cast<uint32_t>(part));
    put(out_, len);
    const size_t at = out_.size();
    out_.resize(at + len);
    roaring_bitmap_portable_serialize(b, out_.data() + at);
    return;
  }
  if (!set.packed().empty()) {
    put(out_, kPackedTag);
    put(out_, static_cast<uint64_t>(set.packed().size()));
    for (uint64_t k : set.packed()) put(out_, k);
  }
  if (!set.texts().empty()) {
    put(out_, kTextsTag);
    put(out_, static_cast<uint64_t>(set.texts().size()));
    for (const std::string& t : set.texts()) {
      put(out_, static_cast<uint32_t>(t.size()));
      out_.append(t);
    }
  }
}

std::string SnapshotEncoder::finish() {
  put(out_, kEndTag);
  put(out_, hashBytes(out_.data(), out_.size(), 0));
  return std::move(out_);
}

std::optional<uint64_t> collectedTailHash(const std::string& collectedPath, uint64_t covered) {
  const int fd = openFdForReading(collectedPath);
  if (fd < 0) return std::nullopt;
  const int64_t size = fileSizeOf(fd);
  const uint64_t n = covered < kTail ? covered : kTail;
  char tail[kTail];
  const bool ok = size >= 0 && static_cast<uint64_t>(size) >= covered &&
                  readAt(fd, static_cast<int64_t>(covered - n), tail, n);
  closeFile(fd);
  if (!ok) return std::nullopt;
  return hashBytes(tail, n, covered);
}

Status writeSnapshotFile(const std::string& path, std::string_view bytes) {
  const std::string tmp = path + ".tmp";
  const int fd = openFdForReplacing(tmp);
  if (fd < 0) return sysError("open", tmp, errno);
  while (!bytes.empty()) {
    const int64_t put = writeSome(fd, bytes.data(), bytes.size());
    if (put <= 0) {
      const int err = put < 0 ? errno : EIO;
      closeFile(fd);
      return sysError("write", tmp, err);
    }
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  syncFile(fd);
  closeFile(fd);
  if (!replaceFile(tmp, path)) return sysError("rename", tmp, errno);
  return {};
}

Status saveHistory(const std::string& collectedPath, const std::string& snapshotPath,
                   const HistorySet& set, uint64_t covered) {
  std::optional<uint64_t> hash = collectedTailHash(collectedPath, covered);
  if (!hash) return Error{collectedPath + " 比快照要覆盖的字节短"};
  SnapshotEncoder enc(covered, *hash);
  for (size_t part = 0; part < SnapshotEncoder::kParts; part++) enc.addPart(set, part);
  return writeSnapshotFile(snapshotPath, enc.finish());
}

CollectedRead loadHistory(const std::string& collectedPath, const std::string& snapshotPath) {
  std::optional<Snapshot> snap = fittingSnapshot(collectedPath, snapshotPath);
  if (!snap) return readCollected(collectedPath);
  CollectedRead after = readCollected(collectedPath, snap->covered);
  if (after.restarted) return after;  // cut back since the snapshot was checked: read whole
  snap->set.merge(std::move(after.set));
  return CollectedRead{std::move(snap->set), snap->covered, after.covered, false};
}

}  // namespace norvu
