// Writes benchmark data:  gen_data collected <lines> <path>  |  gen_data products <records> <path>
#include "bench/gen_data.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s collected|products <count> <path>\n", argv[0]);
    return 2;
  }
  std::string kind = argv[1];
  uint64_t n = std::strtoull(argv[2], nullptr, 10);
  bool ok = kind == "collected"  ? norvu::bench::writeCollected(argv[3], n)
            : kind == "products" ? norvu::bench::writeProducts(argv[3], n)
                                 : false;
  if (!ok) std::fprintf(stderr, "could not write %s\n", argv[3]);
  return ok ? 0 : 1;
}
