/*
 * Streams an opened file as a body whose length is fixed before the first byte goes out. In hits
 * mode open() runs nextLine() over the whole file to add up that length, then rewinds, and
 * readHits() walks the same lines again. read() holds both modes to the promised length through
 * given_.
 */
#include "goods/products_upload.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "goods/import_decode.h"

namespace norvu {

Result<std::unique_ptr<ProductsUpload>> ProductsUpload::open(UniqueFd fd, std::string path,
                                                             bool hitsOnly, size_t block) {
  // Cleared so that a failure that sets no errno is reported as EIO, not as some earlier call's
  // error.
  errno = 0;
  const int64_t end = fileSizeOf(fd.get());
  if (end < 0) return sysError("read", path, errno ? errno : EIO);
  std::unique_ptr<ProductsUpload> up(
      new ProductsUpload(std::move(fd), std::move(path), hitsOnly, end, block));
  if (!hitsOnly) {
    up->size_ = end;
    return up;
  }
  for (;;) {
    Result<bool> more = up->nextLine();
    if (!more.ok()) return more.error();
    if (!*more) break;
    if (isHitLine(up->line_)) up->size_ += static_cast<int64_t>(up->line_.size()) + 1;
  }
  // Counting left the reader at end_; without this the first read would find no lines.
  up->rewind();
  return up;
}

ProductsUpload::ProductsUpload(UniqueFd fd, std::string path, bool hitsOnly, int64_t end,
                               size_t block)
    : fd_(std::move(fd)),
      path_(std::move(path)),
      hitsOnly_(hitsOnly),
      end_(end),
      buf_(new char[block]),
      cap_(block) {}

bool ProductsUpload::rewind() {
  given_ = 0;
  pos_ = len_ = 0;
  fileAt_ = 0;
  pending_.clear();
  pendingAt_ = 0;
  return true;
}

// A result of 0 means the end, so n must be above 0 while bytes remain. With size_ 60, a second
// pass that yields 30 bytes and then 0 is an error.
Result<size_t> ProductsUpload::read(char* buf, size_t n) {
  Result<size_t> got = hitsOnly_ ? readHits(buf, n) : readWhole(buf, n);
  if (!got.ok()) return got;
  given_ += static_cast<int64_t>(*got);
  // The hits were counted in the first pass; a file rewritten in between no longer matches them.
  if (given_ > size_ || (*got == 0 && given_ < size_))
    return Error{.message = "采集文件在导入过程中被改动: " + path_, .kind = ErrorKind::IO};
  return got;
}

Error ProductsUpload::readFailure(int err) const {
  // A file cut shorter meanwhile fails a read at a fixed place without an errno.
  return sysError("read", path_, err ? err : EIO);
}

Result<size_t> ProductsUpload::readWhole(char* buf, size_t n) {
  const size_t k = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), end_ - given_));
  errno = 0;
  if (k > 0 && !readAt(fd_.get(), given_, buf, k)) return readFailure(errno);
  return k;
}

Result<size_t> ProductsUpload::readHits(char* buf, size_t n) {
  size_t out = 0;
  while (out < n) {
    if (pendingAt_ == pending_.size()) {
      Result<bool> more = nextLine();
      if (!more.ok()) return more.error();
      if (!*more) break;
      if (!isHitLine(line_)) continue;
      // Copied out of buf_ to gain the line feed the last line may lack; a line longer than n is
      // then handed out over several calls.
      pending_.assign(line_);
      pending_.push_back('\n');
      pendingAt_ = 0;
    }
    const size_t k = std::min(n - out, pending_.size() - pendingAt_);
    std::memcpy(buf + out, pending_.data() + pendingAt_, k);
    pendingAt_ += k;
    out += k;
  }
  return out;
}

// line_ points into buf_ and holds only until the next call. With a block of 7, a line of 30 bytes
// grows the buffer to 14, 28 and then 56.
Result<bool> ProductsUpload::nextLine() {
  for (;;) {
    const char* start = buf_.get() + pos_;
    if (const void* nl = std::memchr(start, '\n', len_ - pos_)) {
      const size_t len = static_cast<const char*>(nl) - start;
      line_ = std::string_view(start, len);
      pos_ += len + 1;
      return true;
    }
    if (fileAt_ == end_) {  // the last line, without a line feed
      if (pos_ == len_) return false;
      line_ = std::string_view(start, len_ - pos_);
      pos_ = len_;
      return true;
    }
    // Keep the unfinished line at the front; a line longer than the block makes the block grow.
    std::memmove(buf_.get(), start, len_ - pos_);
    len_ -= pos_;
    pos_ = 0;
    // Still full after the move means the unfinished line fills the whole buffer; growing it keeps
    // k above 0.
    if (len_ == cap_) {
      std::unique_ptr<char[]> bigger(new char[cap_ * 2]);
      std::memcpy(bigger.get(), buf_.get(), len_);
      buf_ = std::move(bigger);
      cap_ *= 2;
    }
    const size_t k =
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(cap_ - len_), end_ - fileAt_));
    errno = 0;
    if (!readAt(fd_.get(), fileAt_, buf_.get() + len_, k)) return readFailure(errno);
    len_ += k;
    fileAt_ += static_cast<int64_t>(k);
  }
}

}  // namespace norvu
