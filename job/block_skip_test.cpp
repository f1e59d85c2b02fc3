#include "job/block_skip.h"

#include <algorithm>
#include <deque>
#include <string>

#include <gtest/gtest.h>

namespace norvu {
namespace {

// One range job played through the rule, blocks of ten bodies. `bodies` says what the library
// answers for each body of the range (h hit, m miss, i invalid, e a failure) or that the history
// holds it (s); `want` what the job does with it (a asked, . skipped, - passed, space never reached
// because the job was stopped). '|' marks a block boundary in both, for the reader only.
//
// Up to `inFlight` bodies are out at once; answers come back oldest first, or newest first to
// shuffle them (a body handed out early then stays unanswered while later ones come back).
struct Case {
  const char* name;
  int64_t first;  // the body of the range's first index
  const char* bodies;
  int32_t misses;  // N
  size_t inFlight;
  bool newestFirst;
  int stopAfter;  // answers after which the job is stopped; 0 = never
  const char* want;
  int64_t wantBlocksLeft;
};

std::string withoutBars(const char* s) {
  std::string out;
  for (const char* p = s; *p; ++p)
    if (*p != '|') out.push_back(*p);
  return out;
}

BodyAnswer answerOf(char c) {
  return c == 'h' ? BodyAnswer::Hit : c == 'm' ? BodyAnswer::Miss : BodyAnswer::Neutral;
}

// Walks the range as the job's cursor does and returns what happened to each body; `passed` counts
// the jumps the rule made the cursor take, as the job counts them.
std::string play(const Case& c, BlockSkip& rule, int64_t& passed) {
  const std::string bodies = withoutBars(c.bodies);
  std::string got(bodies.size(), ' ');
  size_t cursor = 0;
  std::deque<size_t> flight;
  auto handOut = [&] {
    while (cursor < bodies.size()) {
      const size_t to = rule.resumeAt(cursor);
      passed += static_cast<int64_t>(to - cursor);
      while (cursor < to && cursor < got.size()) got[cursor++] = '-';
      if (cursor == bodies.size()) break;
      if (bodies[cursor] == 's') {
        got[cursor++] = '.';
        continue;
      }
      rule.handedOut(cursor);
      got[cursor] = 'a';
      flight.push_back(cursor++);
      return true;
    }
    return false;
  };
  bool stopped = false;
  for (int answers = 1;; ++answers) {
    while (!stopped && flight.size() < c.inFlight && handOut()) {
    }
    if (flight.empty()) break;
    const size_t i = c.newestFirst ? flight.back() : flight.front();
    c.newestFirst ? flight.pop_back() : flight.pop_front();
    rule.answered(i, answerOf(bodies[i]));
    if (answers == c.stopAfter) stopped = true;
  }
  return got;
}

TEST(BlockSkipTest, LeavesABlockAfterNMissesInBodyOrder) {
  const Case cases[] = {
      {"a gap shorter than N is asked through; N misses leave the block", 0,
       "hmmhhmmmhh|mmmhhhhhhh", 3, 1, false, 0, "aaaaaaaa--|aaa-------", 2},
      {"every body a hit: every body is asked", 0, "hhhhhhhhhh|hhhhhhhhhh", 3, 4, true, 0,
       "aaaaaaaaaa|aaaaaaaaaa", 0},
      {"invalid answers and failures neither extend nor reset the run", 0, "mmeimhhhhh", 3, 1,
       false, 0, "aaaaa-----", 1},
      {"bodies the history holds are not in the run", 0, "mmssmhhhhh", 3, 1, false, 0, "aa..a-----",
       1},
      {"a range starting and ending mid-block", 5, "mmmhh|hmmmhhh", 3, 1, false, 0, "aaa--|aaaa---",
       2},
      // Newest first: body 0 (a hit) stays in flight while the misses after it come back, so
      // block 0 holds a hole and is never left, though three misses arrived in a row.
      {"shuffled arrival: a body still in flight ends the run", 0, "hmmmhhhhhh|mmmmmmmmmm", 3, 2,
       true, 0, "aaaaaaaaaa|aaa-------", 1},
      {"lookups in flight when the block is left complete", 0, "mmmmmmmmmm", 3, 3, false, 0,
       "aaaaa-----", 1},
      {"a stop in the middle passes nothing more", 0, "mmmmmmmmmm|mmmmmmmmmm", 3, 1, false, 5,
       "aaa-------|aa        ", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockSkip rule(c.first, static_cast<int64_t>(withoutBars(c.bodies).size()), 10, c.misses);
    const std::string want = withoutBars(c.want);
    int64_t passed = 0;
    EXPECT_EQ(play(c, rule, passed), want);
    EXPECT_EQ(passed, std::count(want.begin(), want.end(), '-'));
    EXPECT_EQ(rule.blocksLeft(), c.wantBlocksLeft);
  }
}

}  // namespace
}  // namespace norvu
