// Holding a job through an outage of the library (see outage.h for the rule).
#include "lookup/outage.h"

#include <algorithm>

namespace norvu {

// A refusal or an unreadable page still proves the library reachable, whereas a server error
// counts as failing although a reply came.
Reach reachOf(FailureKind kind) {
  switch (kind) {
    case FailureKind::None:
    case FailureKind::RateLimited:
    case FailureKind::HttpStatus:
    case FailureKind::Unparseable:
      return Reach::Answered;
    case FailureKind::NoConnection:
    case FailureKind::Proxy:
    case FailureKind::ServerError:
      return Reach::Failing;
    case FailureKind::Write:
    case FailureKind::Other:
      return Reach::Unknown;
  }
  return Reach::Unknown;
}

void OutageRule::answered(Clock::time_point now) {
  // Keeps the later time, so an answer reported late cannot move the quiet period's start back.
  lastAnswer_ = std::max(lastAnswer_, now);
  inRow_ = 0;
  holding_ = false;
  probing_ = false;
}

// True just once per hold, when it begins: that takes both enough failures in a row and kQuiet
// without an answer.
bool OutageRule::check(Clock::time_point now) {
  if (holding_ || inRow_ < kFailuresInRow || now - lastAnswer_ < kQuiet) return false;
  holding_ = true;
  probing_ = false;
  probeWait_ = kFirstProbe;
  nextProbe_ = now + probeWait_;
  return true;
}

void OutageRule::probeFailed(Clock::time_point now) {
  probing_ = false;
  probeWait_ = std::min<Clock::duration>(probeWait_ * 2, kMaxProbe);
  nextProbe_ = now + probeWait_;
}

}  // namespace norvu
