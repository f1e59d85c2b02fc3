// A streaming reader of the products file: a sequence of JSON values separated by white space,
// normally one compact object per line as the workers write them. The history loader and the
// exports all read through it, so they see exactly the same records.
//
// A line that does not decode (a record cut short by a full disk with the next one glued on, a
// stray text) is skipped and counted, and reading goes on with the next line: one damaged line
// must not hide every record after it. A complete record of ours glued onto the end of a damaged
// line is still read.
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
#include <vector>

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
  // Reads a file already open for reading, from its start; the reader closes it.
  static std::unique_ptr<ProductsReader> adopt(int fd);
  // Reads from a text held in memory (tests, fuzzing).
  explicit ProductsReader(std::string_view text);
  ~ProductsReader();
  ProductsReader(const ProductsReader&) = delete;
  ProductsReader& operator=(const ProductsReader&) = delete;

  // Decodes the next value into `out`, which starts from an empty Product (no field carries
  // over; the strings keep their capacity). A top-level null yields an empty Product. A value
  // that does not decode (bad syntax, a cut value, a value that is not an object, a member of the
  // wrong type) is skipped up to the end of its line and counted. False at the end of the stream,
  // and for ever after.
  bool next(Product& out);
  // Like next, but keeps only the barcode (the rest of the value is still checked in full), which
  // spares copying the texts that the history loader does not need.
  bool nextBarcode(std::string& barcode);
  // Like nextBarcode, plus the record's status ("hit", "miss", ...): what a job that asks again
  // about everything but the hits needs to know of each record.
  bool nextBarcodeAndStatus(std::string& barcode, std::string& status);

  // Lines skipped so far because they did not decode, and the numbers (from 1, counted from where
  // reading began) of the first kNotedDamage of them, for a log line that says where to look.
  static constexpr size_t kNotedDamage = 10;
  int64_t damagedLines() const { return damaged_; }
  const std::vector<int64_t>& damagedLineNumbers() const { return damagedAt_; }
  // Ends the stream at the first value that does not decode instead of skipping it: for a caller
  // that asks whether one given line holds a whole record.
  void stopAtDamage() { skipDamage_ = false; }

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
  bool skipDamaged(Product& out);
  bool salvageGlued(std::string_view line, Product& out);
  int64_t lineAt(size_t pos);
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
  bool skipDamage_ = true;
  int64_t damaged_ = 0;
  std::vector<int64_t> damagedAt_;
  size_t countedTo_ = 0;      // buf_[0, countedTo_) has had its line feeds counted
  int64_t linesCounted_ = 0;  // line feeds read before buf_[countedTo_]
  Product scratch_;           // nextBarcode's and nextBarcodeAndStatus's record
};

// The log line for the damaged lines a reading of `path` skipped, "" when it skipped none:
// "<path>: 文件中有 3 行损坏,已跳过(第 16702、16800、17000 行)". One line per reading however
// many lines are damaged, naming the first few.
std::string damagedLinesNote(const std::string& path, const ProductsReader& reader);

}  // namespace norvu
