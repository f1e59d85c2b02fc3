// The body of an import's upload: the products file as far as it was written when the import
// opened it, byte for byte, or (hits_only) its hit records alone. It is read from the file while
// the upload goes out, so that an import of any size holds a few blocks of it rather than the
// file. The request states its length before the body, so the hits are measured in a first pass
// over the file and sent in a second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "goods/import_client.h"
#include "platform/file.h"

namespace norvu {

class ProductsUpload : public UploadSource {
 public:
  static constexpr size_t kBlock = 256 * 1024;
  // Takes the open file, read from its start; `path` names it in errors. A hit record goes as its
  // line, with a line feed after it even when the file's last line has none.
  static Result<std::unique_ptr<ProductsUpload>> open(UniqueFd fd, std::string path, bool hitsOnly,
                                                      size_t block = kBlock);

  int64_t size() const override { return size_; }
  Result<size_t> read(char* buf, size_t n) override;
  bool rewind() override;

 private:
  ProductsUpload(UniqueFd fd, std::string path, bool hitsOnly, int64_t end, size_t block);
  Result<size_t> readWhole(char* buf, size_t n);
  Result<size_t> readHits(char* buf, size_t n);
  // The next line of the file (up to end_) without its line feed, into line_; false at the end.
  Result<bool> nextLine();
  Error readFailure(int err) const;

  UniqueFd fd_;
  std::string path_;
  bool hitsOnly_;
  int64_t end_;       // the file's length when it was opened: what the upload covers
  int64_t size_ = 0;  // the body's length
  int64_t given_ = 0;
  // Reading lines: a block of the file, scanned from pos_ to len_; fileAt_ is where it ends.
  std::unique_ptr<char[]> buf_;
  size_t cap_, pos_ = 0, len_ = 0;
  int64_t fileAt_ = 0;
  std::string_view line_;
  std::string pending_;  // the hit line being sent, with its line feed
  size_t pendingAt_ = 0;
};

}  // namespace norvu
