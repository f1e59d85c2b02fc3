// Writes benchmark data:
//   gen_data collected <lines> <path>   consecutive bodies from 690100000000, as a range job writes
//   gen_data spread <lines> <path>      one body in a hundred within 690000000000-699999999999
//   gen_data products <records> <path>
//   gen_data snapshot <collected.txt> <snapshot>   the history snapshot of that file
#include "bench/gen_data.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "records/collected_file.h"
#include "records/history_snapshot.h"

namespace {

bool writeSnapshot(const std::string& collected, const std::string& snapshot) {
  norvu::CollectedRead r = norvu::readCollected(collected);
  return norvu::saveHistory(collected, snapshot, r.set, r.covered).ok();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: %s collected|spread|products <count> <path>\n"
                 "       %s snapshot <collected.txt> <snapshot>\n",
                 argv[0], argv[0]);
    return 2;
  }
  std::string kind = argv[1];
  uint64_t n = std::strtoull(argv[2], nullptr, 10);
  bool ok = kind == "collected"  ? norvu::bench::writeCollected(argv[3], n)
            : kind == "spread"   ? norvu::bench::writeCollected(argv[3], n, 690000000000, 100)
            : kind == "products" ? norvu::bench::writeProducts(argv[3], n)
            : kind == "snapshot" ? writeSnapshot(argv[2], argv[3])
                                 : false;
  if (!ok) std::fprintf(stderr, "could not write %s\n", argv[3]);
  return ok ? 0 : 1;
}
