// Holding a job through an outage of the library. Without it, a library gone for a night turns
// the rest of a multi-day list into errors: every barcode's four attempts fail within 3.5 s, twenty
// slots lose twenty barcodes every few seconds, and the job ends "采集完成" with most of its list
// unasked. Nothing is lost (errors are asked again by the next job), but the job is over.
//
// The rule (OutageRule, on explicit times so that it can be checked on a fake time line):
// - An attempt that got an HTTP answer other than a 5xx (a record, a refusal, any other status,
// even
//   one that could not be read) shows that the library answers. One that could not connect, failed
//   at the proxy or got a 5xx may show that it does not; other failures say nothing either way.
// - Of those failures, the ones that count towards a hold are the ones a barcode cannot cause:
//   a request that never left (no connection could be made), or the first attempt of a barcode.
//   A library that fails on some barcodes alone (a 5xx, an answer cut off) fails their retries
//   too, while the first attempts of the others are answered; an outage fails every barcode new.
// - The job holds once kFailuresInRow counted failures came with no answer between them and no
//   answer came for kQuiet. Twenty slots refused at once reach the count at once; the quiet waits
//   out a blip, yet is shorter than the 0.5 + 1 + 2 s a barcode's four attempts take, so that a
//   hold begins before the barcodes in hand have used them up.
// - While it holds, one barcode in hand is asked again as a probe kFirstProbe after the hold
//   began, then after twice the wait each time, up to kMaxProbe (the loop says which barcode, and
//   what a failed probe costs it).
// - The first answer, the probe's or any other, ends the hold.
#pragma once

#include <chrono>

#include "client/failure_kind.h"

namespace norvu {

// What one ended attempt shows about the library.
enum class Reach {
  Answered,  // it answered
  Failing,   // it may not be answering: no connection, the proxy failed, or a 5xx
  Unknown,   // nothing either way
};
Reach reachOf(FailureKind kind);

class OutageRule {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kFailuresInRow = 3;
  static constexpr Clock::duration kQuiet = std::chrono::seconds(2);
  static constexpr Clock::duration kFirstProbe = std::chrono::seconds(5);
  static constexpr Clock::duration kMaxProbe = std::chrono::seconds(60);

  // `start`: the job's start counts as an answer, so that a job started into an outage holds too.
  explicit OutageRule(Clock::time_point start) : lastAnswer_(start) {}

  // An attempt ended with an answer, or with a failure that counts towards a hold.
  void answered(Clock::time_point now);
  void failed() { ++inRow_; }
  // Starts the hold when its conditions are met; true when it began just now.
  bool check(Clock::time_point now);
  bool holding() const { return holding_; }

  // While holding: whether a probe may start now (none is out and its time has come).
  bool probeDue(Clock::time_point now) const { return holding_ && !probing_ && now >= nextProbe_; }
  Clock::time_point nextProbe() const { return nextProbe_; }
  void probeStarted() { probing_ = true; }
  // The probe ended without an answer: the next one waits twice as long, up to kMaxProbe.
  void probeFailed(Clock::time_point now);

 private:
  Clock::time_point lastAnswer_;
  int inRow_ = 0;
  bool holding_ = false;
  bool probing_ = false;
  Clock::duration probeWait_ = kFirstProbe;
  Clock::time_point nextProbe_{};
};

}  // namespace norvu
