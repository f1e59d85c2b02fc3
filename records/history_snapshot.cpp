// The snapshot file, in order: a header (magic, covered bytes, tail hash), then one record per
// part that holds anything (body blocks in the bitmaps' own portable form, packed keys, texts),
// then an end tag and a checksum of everything before it. Numbers are little-endian, as on every
// system the program runs on.
#include "records/history_snapshot.h"

#include <roaring/roaring.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/file.h"

namespace norvu {

namespace {

constexpr char kMagic[8] = {'N', 'V', 'H', 'I', 'S', 'T', '0', '1'};
constexpr uint8_t kBlockTag = 1, kPackedTag = 2, kTextsTag = 3, kEndTag = 0xEE;
// How much of collected.txt before the covered offset the hash reads.
constexpr uint64_t kTail = 4096;

// A 64-bit hash over eight-byte words: not cryptographic, only sure to change with the data. Fed
// in pieces of any size, it gives what it would give for the bytes in one piece; `total` is the
// count of all of them.
class Hasher {
 public:
  Hasher(uint64_t seed, uint64_t total) : h_(seed ^ (total * k1)) {}
  void add(const char* p, size_t n) {
    if (held_ > 0) {  // finish the word a piece before began
      for (; n > 0 && held_ < 8; n--) word_[held_++] = *p++;
      if (held_ < 8) return;
      mix(load(word_));
      held_ = 0;
    }
    for (; n >= 8; p += 8, n -= 8) mix(load(p));
    std::memcpy(word_, p, n);
    held_ = n;
  }
  uint64_t finish() {
    uint64_t w = 0;
    std::memcpy(&w, word_, held_);
    mix(w ^ (uint64_t{held_} << 56));
    return h_;
  }

 private:
  static constexpr uint64_t k1 = 0x9E3779B97F4A7C15, k2 = 0xC2B2AE3D27D4EB4F;
  static uint64_t load(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  }
  void mix(uint64_t w) {
    w *= k2;
    w ^= w >> 31;
    h_ = (h_ ^ w) * k1;
    h_ ^= h_ >> 29;
  }
  uint64_t h_;
  char word_[8];
  size_t held_ = 0;
};

uint64_t hashBytes(const char* p, size_t n, uint64_t seed) {
  Hasher h(seed, n);
  h.add(p, n);
  return h.finish();
}

template <typename T>
void put(std::string& out, T v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Reads a snapshot file from its start, hashing what it hands out, and refuses to step past the
// checksum at the end. A snapshot of a hundred million spread codes is some 200 MB: read piece by
// piece, it is never held whole beside the set made from it.
class SnapshotStream {
 public:
  SnapshotStream(int fd, uint64_t size)
      : fd_(fd), left_(size - kSum), hash_(0, size - kSum), buf_(new char[kBuf]) {}

  // Exactly n bytes before the checksum.
  bool read(char* dst, size_t n) {
    if (n > left_) return false;
    left_ -= n;
    while (n > 0) {
      if (at_ == end_ && n >= kBuf) {  // a large part: straight to where it goes
        if (!readAll(dst, n)) return false;
        hash_.add(dst, n);
        return true;
      }
      if (at_ == end_ && !fill()) return false;
      const size_t k = std::min(n, end_ - at_);
      std::memcpy(dst, buf_.get() + at_, k);
      hash_.add(dst, k);
      at_ += k;
      dst += k;
      n -= k;
    }
    return true;
  }
  template <typename T>
  bool get(T& v) {
    return read(reinterpret_cast<char*>(&v), sizeof v);
  }
  uint64_t left() const { return left_; }
  // Once everything before it is read: whether the checksum at the end matches.
  bool checksumMatches() {
    uint64_t sum = 0;
    char* p = reinterpret_cast<char*>(&sum);
    const size_t k = std::min(kSum, end_ - at_);
    std::memcpy(p, buf_.get() + at_, k);
    return left_ == 0 && readAll(p + k, kSum - k) && sum == hash_.finish();
  }

 private:
  static constexpr size_t kSum = sizeof(uint64_t);
  static constexpr size_t kBuf = size_t{1} << 20;

  bool fill() {
    const int64_t got = readSome(fd_, buf_.get(), kBuf);
    at_ = 0;
    end_ = got > 0 ? static_cast<size_t>(got) : 0;
    return got > 0;
  }
  bool readAll(char* dst, size_t n) {
    while (n > 0) {
      const int64_t got = readSome(fd_, dst, n);
      if (got <= 0) return false;
      dst += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }

  const int fd_;
  uint64_t left_;  // bytes before the checksum not yet handed out
  Hasher hash_;
  std::unique_ptr<char[]> buf_;
  size_t at_ = 0, end_ = 0;  // what buf_ holds not yet handed out
};

struct Snapshot {
  HistorySet set;
  uint64_t covered = 0;
  uint64_t tailHash = 0;
};

// `scratch` keeps its room from block to block.
bool readBlock(SnapshotStream& in, HistorySet& set, std::unique_ptr<char[]>& scratch,
               uint64_t& room) {
  uint32_t high;
  uint64_t len;
  if (!in.get(high) || !in.get(len) || len > in.left()) return false;
  if (high >= HistorySet::kBodyBlocks || set.bodyBlock(high)) return false;
  if (len > room) {
    scratch.reset(new char[len]);
    room = len;
  }
  if (!in.read(scratch.get(), len)) return false;
  roaring_bitmap_t* b = roaring_bitmap_portable_deserialize_safe(scratch.get(), len);
  if (!b) return false;
  if (roaring_bitmap_portable_size_in_bytes(b) != len) {
    roaring_bitmap_free(b);
    return false;
  }
  set.adoptBodyBlock(high, b);
  return true;
}

bool readPacked(SnapshotStream& in, HistorySet& set) {
  uint64_t n;
  if (!in.get(n) || n > in.left() / sizeof(uint64_t)) return false;
  for (uint64_t i = 0; i < n; i++) {
    uint64_t key;
    if (!in.get(key)) return false;
    set.insertPacked(key);
  }
  return true;
}

bool readTexts(SnapshotStream& in, HistorySet& set) {
  uint64_t n;
  if (!in.get(n)) return false;
  std::string text;
  for (uint64_t i = 0; i < n; i++) {
    uint32_t len;
    if (!in.get(len) || len > in.left()) return false;
    text.resize(len);
    if (!in.read(text.data(), len)) return false;
    set.insert(text);
  }
  return true;
}

// The snapshot at `path` when it decodes and fits the collected file's present bytes. The header
// is checked against collected.txt first, so an outdated snapshot costs only its first bytes.
std::optional<Snapshot> fittingSnapshot(const std::string& collectedPath,
                                        const std::string& snapshotPath) {
  UniqueFd fd(openFdForReading(snapshotPath));
  if (fd.get() < 0) return std::nullopt;
  const int64_t size = fileSizeOf(fd.get());
  if (size < static_cast<int64_t>(sizeof kMagic + 16 + 1 + sizeof(uint64_t))) return std::nullopt;
  SnapshotStream in(fd.get(), static_cast<uint64_t>(size));
  Snapshot s;
  char magic[sizeof kMagic];
  if (!in.read(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0 ||
      !in.get(s.covered) || !in.get(s.tailHash))
    return std::nullopt;
  std::optional<uint64_t> hash = collectedTailHash(collectedPath, s.covered);
  if (!hash || *hash != s.tailHash) return std::nullopt;
  std::unique_ptr<char[]> scratch;
  uint64_t room = 0;
  for (;;) {
    uint8_t tag;
    if (!in.get(tag)) return std::nullopt;
    if (tag == kEndTag) break;
    const bool ok = tag == kBlockTag    ? readBlock(in, s.set, scratch, room)
                    : tag == kPackedTag ? readPacked(in, s.set)
                    : tag == kTextsTag  ? readTexts(in, s.set)
                                        : false;
    if (!ok) return std::nullopt;
  }
  if (!in.checksumMatches()) return std::nullopt;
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
