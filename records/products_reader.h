// A streaming reader of the products file: a sequence of JSON values separated by white space,
// normally one compact object per line as the workers write them. The history loader and the CSV
// export both read through it, so they stop at exactly the same record.
//
// The file is read in blocks of about 1 MB; a value cut by a block's end is carried into the next
// block. Lines in the program's own form ({"barcode":"...",...,"source":"..."}, the 13 keys in
// order, every value a string) are decoded directly by a validating fast path; anything else
// (other key order or case, white space, null members, unknown keys, duplicates, invalid UTF-8)
// goes through the general JSON reader, with the same result either way.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/error.h"
#include "records/product.h"

namespace norvu {

class ReadAhead;

class ProductsReader {
 public:
  // Opens the file for reading. On failure Error.message is "open <path>: <system text>" and
  // Error.sysErrno carries errno, so a caller can tell a missing file (ENOENT, ENOTDIR) from
  // other failures. Reading starts `from` bytes into the file.
  static Result<std::unique_ptr<ProductsReader>> open(const std::string& path, int64_t from = 0);
  // Reads from a text held in memory (tests, fuzzing).
  explicit ProductsReader(std::string_view text);
  ~ProductsReader();
  ProductsReader(const ProductsReader&) = delete;
  ProductsReader& operator=(const ProductsReader&) = delete;

  // Decodes the next value into `out`, which starts from an empty Product (no field carries
  // over; the strings keep their capacity). A top-level null yields an empty Product. False at
  // the end of the stream and at the first value that does not decode (bad syntax, a cut value,
  // a value that is not an object, a member of the wrong type), and false for ever after.
  bool next(Product& out);
  // Like next, but keeps only the barcode (the rest of the value is still checked in full), which
  // spares copying the texts that the history loader does not need.
  bool nextBarcode(std::string& barcode);
  // Like nextBarcode, plus the record's status ("hit", "miss", ...): what a job that asks again
  // about everything but the hits needs to know of each record.
  bool nextBarcodeAndStatus(std::string& barcode, std::string& status);

  // Which members a read keeps; the others are still checked.
  enum class Keep { All, Barcode, BarcodeAndStatus };

  // Test hook: turns the fast path off, so that tests can compare the two ways of decoding.
  void disableFastPath() { fastPath_ = false; }

 private:
  ProductsReader(int fd, int64_t from);
  bool advance(Product& out, Keep keep);
  bool fill();
  void validateNew();
  bool decodeObject(Product& out, Keep keep);
  bool finish() {
    done_ = true;
    return false;
  }

  int fd_ = -1;
  std::unique_ptr<ReadAhead> ahead_;  // large files only
  std::unique_ptr<char[]> buf_;
  size_t cap_ = 0;       // usable bytes of buf_ (padding follows)
  size_t pos_ = 0;       // next unread byte
  size_t len_ = 0;       // bytes held
  size_t validEnd_ = 0;  // [pos_, validEnd_) is known to be valid UTF-8
  bool eof_ = false;
  bool done_ = false;
  bool fastPath_ = true;
  Product scratch_;  // nextBarcode's and nextBarcodeAndStatus's record
};

}  // namespace norvu
