#include "http/path_clean.h"

#include <gtest/gtest.h>

namespace norvu {
namespace {

TEST(CleanPathTest, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"/api/stats", "/api/stats"},
      {"/api/stats/", "/api/stats/"},  // a trailing slash is a different route and stays
      {"api/stats", "/api/stats"},
      {"//api//stats", "/api/stats"},
      {"/api/./stats", "/api/stats"},
      {"/api/x/../stats", "/api/stats"},
      {"/../../api/stats", "/api/stats"},  // ".." never climbs above the root
      {"/api/..", "/"},
      {"/api/../", "/"},
      {"/./", "/"},
      {"/a/b/..//c/./", "/a/c/"},
      {"/...", "/..."},
      {"/.hidden/.", "/.hidden"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << '"' << c.in << '"';
}

}  // namespace
}  // namespace norvu
