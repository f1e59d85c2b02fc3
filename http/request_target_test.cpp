/*
 * Pins down how a request target splits into a decoded path and an undecoded query, and how one
 * key's value is looked up in such a query. Both tests walk a table of inputs and print the input
 * on a mismatch, so a new case needs only a new row. A '+' stays as it is in a path but becomes a
 * space in a query value.
 */
#include "http/request_target.h"

#include <gtest/gtest.h>

namespace norvu {
namespace {

TEST(RequestTargetTest, Table) {
  struct Case {
    const char* target;
    bool ok;
    const char* path;
    const char* query;
  } cases[] = {
      {"/", true, "/", ""},
      {"/api/stats?x=1&y=%20", true, "/api/stats", "x=1&y=%20"},
      {"/a%20b%2Fc", true, "/a b/c", ""},
      {"/a+b?", true, "/a+b", ""},
      {"/%E4%B8%AD", true, "/\xE4\xB8\xAD", ""},
      {"/x?a?b", true, "/x", "a?b"},
      {"http://127.0.0.1:8765/api/stats?q", true, "/api/stats", "q"},
      {"HTTP://h", true, "", ""},
      {"http://h?q", true, "", "q"},
      {"*", true, "*", ""},
      {"/%zz", false, "", ""},
      {"/%4", false, "", ""},
      {"/%", false, "", ""},
      {"api/stats", false, "", ""},
      {"h:80", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    auto t = parseRequestTarget(c.target);
    // ASSERT, because the lines below read the parsed value, which a refused target does not have.
    ASSERT_EQ(t.ok(), c.ok) << c.target;
    if (!c.ok) continue;
    EXPECT_EQ(t->path, c.path) << c.target;
    EXPECT_EQ(t->rawQuery, c.query) << c.target;
  }
}

TEST(RequestTargetTest, QueryValues) {
  struct Case {
    const char* query;
    bool present;
    const char* value;  // nullptr: present but malformed
  } cases[] = {
      {"file=a.jsonl", true, "a.jsonl"},
      {"x=1&file=%E5%95%86+1.jsonl&file=b", true, "\xE5\x95\x86 1.jsonl"},
      {"fil%65=a", true, "a"},
      {"file", true, ""},
      {"file=", true, ""},
      {"file=%2", true, nullptr},
      {"files=a&xfile=b", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    QueryValue v = queryValue(c.query, "file");
    EXPECT_EQ(v.present, c.present) << c.query;
    if (!c.present) continue;
    if (c.value) {
      // Comparing whole optionals also fails on nullopt, so a good value reported as malformed
      // cannot pass for an empty one.
      EXPECT_EQ(v.value, std::optional<std::string>(c.value)) << c.query;
    } else {
      EXPECT_FALSE(v.value) << c.query;
    }
  }
}

}  // namespace
}  // namespace norvu
