// The records the whole program passes around: one product answer, the statistics snapshot the
// console polls, and the parameters of one collection job.
#pragma once

#include <cstdint>
#include <string>

namespace norvu {

// One product record: a line of the products file, an entry of the recent list, a CSV row.
// Every field is UTF-8 text; an unfilled field is "". Field order is the JSON key order.
struct Product {
  std::string Barcode;       // barcode
  std::string Name;          // name
  std::string Spec;          // spec
  std::string Unit;          // unit
  std::string Area;          // area
  std::string Manufacturer;  // manufacturer
  std::string License;       // license
  std::string InPrice;       // in_price
  std::string SellPrice;     // sell_price
  std::string Status;        // status: "hit", "miss", "invalid" or "error"
  std::string RetMsg;        // retmsg
  std::string FetchedAt;     // fetched_at
  std::string Source;        // source

  bool operator==(const Product&) const = default;
};

inline constexpr int kProductFieldCount = 13;
// JSON keys in field order.
inline constexpr const char* kProductKeys[kProductFieldCount] = {
    "barcode", "name",   "spec",   "unit",       "area",   "manufacturer", "license",
    "in_price", "sell_price", "status", "retmsg", "fetched_at", "source"};

// Field i (in key order) of a product.
std::string& productField(Product& p, int i);
const std::string& productField(const Product& p, int i);

// The `stats` member of the /api/stats reply.
struct Stats {
  bool Running = false;
  int64_t Total = 0;
  int64_t Done = 0;
  int64_t Hits = 0;
  int64_t Miss = 0;
  int64_t Invalid = 0;
  int64_t Errors = 0;
  int64_t Skipped = 0;
  std::string Current;
  std::string OutFile;
  std::string StartedAt;
  std::string Message;
  int32_t HistoryCount = 0;
};

// The parameters of one job: the body of POST /api/start.
struct JobReq {
  std::string Mode;        // mode: "range" or "list"
  std::string StartBody;   // start_body
  std::string EndBody;     // end_body
  std::string List;        // list
  int32_t Concurrency = 0; // concurrency
  int32_t DelayMs = 0;     // delay_ms
  bool LogMiss = false;    // log_miss
  std::string OutFile;     // out_file
  std::string SdogID;      // sdog_id
};

}  // namespace norvu
