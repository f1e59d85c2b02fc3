// Listing and choosing products files. A count of a large file's records would mean reading all of
// it (hundreds of MB) each time the console opens its picker, so beyond the first block the count
// is an estimate from that block's line length. Damaged lines cannot be estimated, and the user
// must hear of them: each file is read once, and after that only what was appended to it.
#include "records/products_files.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <system_error>

#include "base/mutex.h"
#include "base/unicode_text.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/read_file.h"
#include "records/products_reader.h"

namespace norvu {

namespace {

constexpr std::string_view kSuffix = ".jsonl";
constexpr size_t kSampleBytes = 64 * 1024;

std::string modifiedText(const std::filesystem::path& p) {
  std::error_code ec;
  auto t = std::filesystem::last_write_time(p, ec);
  if (ec) return "";
  return rfc3339(std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(t)));
}

std::string firstBlock(const std::filesystem::path& p) {
  auto f = openForReading(utf8FromPath(p));
  if (!f.ok()) return "";
  std::string block(kSampleBytes, '\0');
  block.resize(std::fread(block.data(), 1, block.size(), f->get()));
  return block;
}

bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = runeLen(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// What an earlier count found in a file: its size then, whether it ended with a line feed (so
// that what is appended after begins a line of its own) and the damaged lines up to there.
struct DamageCount {
  uint64_t size = 0;
  bool endsWithLineFeed = false;
  int64_t damaged = 0;
};

struct DamageCache {
  Mutex mu;
  std::map<std::string, DamageCount> byPath ABSL_GUARDED_BY(mu);
};

DamageCache& damageCache() {
  static auto* cache = new DamageCache;  // never destroyed: connection threads may outlive main
  return *cache;
}

bool endsWithLineFeed(const std::string& path, uint64_t size) {
  if (size == 0) return true;
  const int fd = openFdForReading(path);
  if (fd < 0) return false;
  char last = 0;
  const bool read = readAt(fd, static_cast<int64_t>(size - 1), &last, 1);
  closeFile(fd);
  return read && last == '\n';
}

uint64_t sizeNow(const std::string& path) {
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(pathFromUtf8(path), ec);
  return ec ? 0 : size;
}

}  // namespace

int64_t damagedLinesIn(const std::string& path, uint64_t size) {
  DamageCount before;
  {
    DamageCache& cache = damageCache();
    MutexLock lock(&cache.mu);
    if (auto it = cache.byPath.find(path); it != cache.byPath.end()) before = it->second;
  }
  if (before.size == size && size > 0) return before.damaged;
  const bool grown = before.size > 0 && before.size < size && before.endsWithLineFeed;
  auto reader = ProductsReader::open(path, grown ? static_cast<int64_t>(before.size) : 0);
  if (!reader.ok()) return 0;
  std::string barcode;
  while ((*reader)->nextBarcode(barcode)) {
  }
  const int64_t damaged = (grown ? before.damaged : 0) + (*reader)->damagedLines();
  // A file that changed while it was read keeps no count: the next listing reads it again.
  if (sizeNow(path) == size) {
    DamageCache& cache = damageCache();
    MutexLock lock(&cache.mu);
    cache.byPath[path] = DamageCount{size, endsWithLineFeed(path, size), damaged};
  }
  return damaged;
}

int64_t estimateRecords(std::string_view block, uint64_t fileSize) {
  int64_t lines = std::count(block.begin(), block.end(), '\n');
  if (block.size() >= fileSize) return lines + (!block.empty() && block.back() != '\n');
  if (lines == 0) return 1;
  return static_cast<int64_t>(static_cast<double>(fileSize) * lines / block.size() + 0.5);
}

std::vector<ProductsFileInfo> listProductsFiles(const std::string& dir, std::string_view jobName) {
  std::vector<ProductsFileInfo> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(pathFromUtf8(dir), ec)) {
    std::error_code e2;
    std::string name = utf8FromPath(entry.path().filename());
    if (!checkProductsFileName(name, jobName).ok() || !entry.is_regular_file(e2)) continue;
    ProductsFileInfo info;
    info.name = std::move(name);
    info.size = entry.file_size(e2);
    if (e2) continue;
    std::string block = firstBlock(entry.path());
    info.records = estimateRecords(block, info.size);
    info.estimated = block.size() < info.size;
    info.modified = modifiedText(entry.path());
    info.damaged = damagedLinesIn(utf8FromPath(entry.path()), info.size);
    out.push_back(std::move(info));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

Status checkProductsFileName(std::string_view name, std::string_view jobName) {
  const bool ending = (name.size() > kSuffix.size() && name.ends_with(kSuffix)) ||
                      (!jobName.empty() && name == jobName);
  bool ok = ending && name.find("..") == std::string_view::npos && validUtf8(name);
  for (unsigned char c : name)
    ok = ok && c >= 0x20 && c != 0x7F && c != '/' && c != '\\' && c != ':';
  if (ok) return {};
  return Error{.message = "文件名无效: 只能选择工作目录中的 .jsonl 文件(不含路径)",
               .kind = ErrorKind::BadInput};
}

Result<std::string> resolveProductsFile(const std::string& dir, std::string_view name,
                                        std::string_view jobName) {
  if (Status s = checkProductsFileName(name, jobName); !s.ok()) return s.error();
  std::filesystem::path p = pathFromUtf8(dir) / pathFromUtf8(name);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) {
    return Error{.message = "找不到文件: " + std::string(name), .kind = ErrorKind::NotFound};
  }
  return utf8FromPath(p);
}

}  // namespace norvu
