#include "job/block_skip.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace norvu {
namespace {

// One range job played through the rule, blocks of ten bodies. `bodies` says what the library
// answers for each body of the range (h hit, m miss, i invalid, e a failure) or that the history
// holds it (s); `want` what the job does with it (a asked, . skipped, - passed, space never reached
// because the job was stopped). '|' marks a block boundary in both, for the reader only.
//
// Up to `inFlight` bodies are out at once, up to `maxOpen` blocks open; answers come back oldest
// first, or newest first to shuffle them (a body handed out early then stays unanswered while later
// ones come back). `wantOrder`, when given, is the order the bodies were handed out in, as indices.
struct Case {
  const char* name;
  int64_t first;  // the body of the range's first index
  const char* bodies;
  int32_t misses;  // N
  size_t inFlight;
  size_t maxOpen;  // blocks open at once at most
  bool newestFirst;
  int stopAfter;  // answers after which the job is stopped; 0 = never
  const char* want;
  int64_t wantBlocksLeft;
  bool wantWait;  // whether slots were left empty to wait for an answer
  std::vector<size_t> wantOrder = {};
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

// What a play did: each body's fate, the hand-out order, the bodies passed as the rule reported
// them, and whether the rule ever said to wait with nothing in flight (the job would hang).
struct Played {
  std::string got;
  std::vector<size_t> order;
  int64_t passed = 0;
  bool waited = false;
  bool waitedOnNothing = false;
};

// Walks the range of `first` as the job's cursor does; `pick` chooses which body in flight answers
// next. Bodies passed are the last ones of the block an answer made the rule leave.
template <typename Pick>
Played play(const std::string& bodies, int64_t first, BlockSkip& rule, size_t inFlight,
            int stopAfter, Pick pick) {
  Played p{.got = std::string(bodies.size(), ' ')};
  std::vector<size_t> flight;
  auto answer = [&](size_t i, BodyAnswer a) {
    const int64_t n = rule.answered(i, a);
    const auto end = std::min<int64_t>((first + static_cast<int64_t>(i)) / 10 * 10 + 10 - first,
                                       static_cast<int64_t>(bodies.size()));
    for (int64_t j = end - n; j < end; ++j) p.got[static_cast<size_t>(j)] = '-';
    p.passed += n;
  };
  bool stopped = false, done = false;
  for (int answers = 1;; ++answers) {
    while (!stopped && !done && flight.size() < inFlight) {
      const BlockSkip::Step s = rule.next();
      if (s.kind == BlockSkip::Kind::Wait) {
        p.waited = true;
        p.waitedOnNothing |= flight.empty();
      }
      if (s.kind != BlockSkip::Kind::Body) {
        done = s.kind == BlockSkip::Kind::Done;
        break;
      }
      if (bodies[s.index] == 's') {
        p.got[s.index] = '.';
        answer(s.index, BodyAnswer::Neutral);
        continue;
      }
      p.got[s.index] = 'a';
      p.order.push_back(s.index);
      flight.push_back(s.index);
    }
    if (flight.empty()) break;
    const auto at = flight.begin() + static_cast<std::ptrdiff_t>(pick(flight.size()));
    const size_t i = *at;
    flight.erase(at);
    answer(i, answerOf(bodies[i]));
    if (answers == stopAfter) stopped = true;
  }
  return p;
}

TEST(BlockSkipTest, LeavesABlockAfterNMissesInBodyOrder) {
  const Case cases[] = {
      {"a gap shorter than N is asked through; N misses leave the block", 0,
       "hmmhhmmmhh|mmmhhhhhhh", 3, 1, 1, false, 0, "aaaaaaaa--|aaa-------", 2, false},
      {"every body a hit: every body is asked", 0, "hhhhhhhhhh|hhhhhhhhhh", 3, 4, 4, true, 0,
       "aaaaaaaaaa|aaaaaaaaaa", 0, true},
      {"invalid answers and failures neither extend nor reset the run", 0, "mmeimhhhhh", 3, 1, 1,
       false, 0, "aaaaa-----", 1, false},
      {"bodies the history holds are not in the run", 0, "mmssmhhhhh", 3, 1, 1, false, 0,
       "aa..a-----", 1, false},
      {"a range starting and ending mid-block", 5, "mmmhh|hmmmhhh", 3, 1, 1, false, 0,
       "aaa--|aaaa---", 2, false},
      // Newest first: body 0 (a hit) stays in flight while the misses after it come back; its
      // block gets no body past the three that could still end the run, and the hit then resets it.
      {"shuffled arrival: a body still in flight holds the block at its limit", 0,
       "hmmmhhhhhh|mmmmmmmmmm", 3, 2, 2, true, 0, "aaaa------|aaa-------", 2, true},
      {"lookups in flight never go past the run that can end the block", 0, "mmmmmmmmmm", 3, 3, 3,
       false, 0, "aaa-------", 1, true},
      // Bodies 1 and 2 come back first as misses and hold block 0 at its limit while blocks 1 and
      // 2 are asked; only the late hit of body 0 moves the limit up to body 3, itself a hit.
      {"a late hit moves the limit up",
       0,
       "hmmhmmmmmm|mmmmmmmmmm|mmmmmmmmmm",
       3,
       4,
       4,
       true,
       0,
       "aaaaaaa---|aaa-------|aaa-------",
       3,
       true,
       {0, 1, 2, 10, 11, 12, 20, 21, 22, 3, 4, 5, 6}},
      // Block 0 at its limit, block 1 opens; block 0's run ends and block 2 takes its slot while
      // block 1 is still open, and the lowest open block is always served first.
      {"a block closes while another is open",
       0,
       "mmmmmmmmmm|hhhhhhhhhh|mmmmmmmmmm",
       3,
       4,
       4,
       false,
       0,
       "aaa-------|aaaaaaaaaa|aaa-------",
       2,
       true,
       {0, 1, 2, 10, 11, 12, 20, 13, 14, 15, 21, 16, 17, 18, 22, 19}},
      // One block open at most: its limit leaves the slots empty until answers come back.
      {"at the limit with no block to open, the job waits for an answer",
       0,
       "mmmmmmmmmm|hmmmmmmmmm",
       3,
       3,
       1,
       false,
       0,
       "aaa-------|aaaa------",
       2,
       true,
       {0, 1, 2, 10, 11, 12, 13}},
      {"a stop in the middle passes nothing more", 0, "mmmmmmmmmm|mmmmmmmmmm", 3, 1, 1, false, 5,
       "aaa-------|aa        ", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bodies = withoutBars(c.bodies);
    BlockSkip rule(c.first, static_cast<int64_t>(bodies.size()), 10, c.misses, c.maxOpen);
    const Played p = play(bodies, c.first, rule, c.inFlight, c.stopAfter,
                          [&](size_t n) { return c.newestFirst ? n - 1 : 0; });
    const std::string want = withoutBars(c.want);
    EXPECT_EQ(p.got, want);
    EXPECT_EQ(p.passed, std::count(want.begin(), want.end(), '-'));
    EXPECT_EQ(rule.blocksLeft(), c.wantBlocksLeft);
    EXPECT_EQ(p.waited, c.wantWait);
    EXPECT_FALSE(p.waitedOnNothing);
    if (!c.wantOrder.empty()) EXPECT_EQ(p.order, c.wantOrder);
  }
}

// However many are in flight and however their answers are shuffled, the job asks exactly the
// bodies it would ask one lookup at a time, never waits with nothing in flight, and passes the
// rest. Random ranges of blocks whose products sit near their start, with failures and history.
TEST(BlockSkipTest, AsksWhatOneLookupAtATimeWouldAskAndNeverWaitsOnNothing) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int64_t first = std::uniform_int_distribution<int64_t>(0, 9)(rng);
    const size_t count = std::uniform_int_distribution<size_t>(1, 70)(rng);
    const auto misses = std::uniform_int_distribution<int32_t>(1, 5)(rng);
    const size_t inFlight = std::uniform_int_distribution<size_t>(1, 8)(rng);
    std::string bodies;
    for (size_t i = 0; i < count; ++i) {
      const int64_t inBlock = (first + static_cast<int64_t>(i)) % 10;
      const int r = std::uniform_int_distribution<int>(0, 99)(rng);
      const int hitShare = inBlock < 4 ? 50 : 8;
      bodies.push_back(r < hitShare ? 'h' : r < hitShare + 6 ? 'e' : r < hitShare + 10 ? 's' : 'm');
    }
    BlockSkip serialRule(first, static_cast<int64_t>(count), 10, misses, 1);
    const Played serial = play(bodies, first, serialRule, 1, 0, [](size_t) { return 0; });
    BlockSkip rule(first, static_cast<int64_t>(count), 10, misses, inFlight);
    const Played p = play(bodies, first, rule, inFlight, 0, [&](size_t n) {
      return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
    });
    EXPECT_EQ(p.got, serial.got) << bodies;
    EXPECT_EQ(p.passed, std::count(p.got.begin(), p.got.end(), '-'));
    EXPECT_EQ(rule.blocksLeft(), serialRule.blocksLeft());
    EXPECT_FALSE(p.waitedOnNothing);
  }
}

}  // namespace
}  // namespace norvu
