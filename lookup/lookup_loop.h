// The engine of a job: one thread drives all of its lookups through one libcurl multi handle.
// Handing each barcode to a thread of its own cost more in waking and sleeping threads than the
// lookup itself; here one loop owns the slots (at most `slots` lookups in flight), the pacing
// rule and the retry waits, and sleeps on the sockets libcurl names until the earliest of the
// network, the next tick, the next retry or libcurl's own next timeout needs it, at most a
// twentieth of a second, after which it looks whether the job was stopped. libcurl keeps each
// attempt's 25-second limit itself, through its timeouts. The loop drives libcurl by socket
// (curl_multi_socket_action): told which socket is ready, libcurl skips the readiness check that
// curl_multi_perform made for every transfer on every turn, a third of the loop's system calls.
//
// The loop asks the job for barcodes and hands back final outcomes through LoopJob; what a
// barcode's outcome means (counting, recording) is the job's business. What the request for a
// barcode is and what an answer means is the protocol's (lookup_protocol.h): the loop knows no
// service, and the central library is one protocol (central_library.h). An outcome is final when it
// is an answer or the fourth failed attempt; failures are retried 0.5, 1 and 2 s later, each
// attempt signed afresh, while the other slots go on.
//
// With auto_throttle the pacing is always on, even with no delay, and its period is the
// ThrottleRule's interval (throttle.h): each finished attempt tells the rule its status and
// Retry-After. A refusal's Retry-After keeps every start back until it has passed, and the
// refused barcode's retry waits at least that long; retries wait for a tick like first attempts
// (they are requests to the library as well); up to eight refusals of a barcode are retried
// without using up one of its attempts, since the job already slows down for them. When the
// library stops answering, the loop holds (outage.h): it takes no new barcode and starts nothing
// but one probe now and then, until an answer comes; the job hears when the hold begins and ends.
// A stop aborts every transfer at once: a transfer that was aborted, or that ended after the stop,
// reaches the job no more.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "client/failure_kind.h"
#include "client/http_answer.h"
#include "lookup/lookup_protocol.h"
#include "lookup/outage.h"
#include "lookup/throttle.h"
#include "lookup/ticker.h"
#include "records/product.h"

#include <curl/curl.h>

#include "platform/net.h"

namespace norvu {

// A barcode's final outcome: its record, or the last attempt's failure and its kind (None for a
// record).
struct LoopOutcome {
  std::string barcode;
  Result<Product> result;
  FailureKind kind;
  // The library's clock from the last answer's Date header (seconds since 1970), 0 without one.
  int64_t libraryDate = 0;
  int curlCode = 0;  // the last attempt's libcurl code when it failed without an answer
};

// What a loop asks of its job, on the loop's thread (two loops may call at the same time).
class LoopJob {
 public:
  virtual ~LoopJob() = default;
  // The next barcode to look up, written over `barcode`; false when the list is done, or when
  // the job has nothing to hand out until an answer arrives (waitsForAnswers() then says so).
  virtual bool next(std::string& barcode) = 0;
  // After next() returned false: whether it may give more once a lookup in flight ends. A job says
  // so only while this loop has lookups in flight, so the loop cannot wait for ever.
  virtual bool waitsForAnswers() { return false; }
  // The first attempt for the barcode begins.
  virtual void begin(const std::string& barcode) = 0;
  // The final outcomes that one turn of the loop found, in the order they ended (the job may move
  // from them). Handed over together so that the job records them in one step: per barcode, the
  // locks and appends cost more than the lookup's own work.
  virtual void end(std::vector<LoopOutcome>& outcomes) = 0;
  // The loop holds for an outage of the library (true), or goes on after one (false).
  virtual void holding(bool on) { (void)on; }
};

struct LoopSettings {
  int slots = 1;
  ProtocolMaker protocol;  // the service asked: each loop makes its own protocol object
  std::string proxy;       // "" for a direct connection
  // The pacing: a shared tick every `period`, the first one a period after the loop starts;
  // none when the period is zero.
  std::chrono::milliseconds period{0};
  // auto_throttle: the period, `period` at first, follows the library's answers. The interval in
  // force, in milliseconds, goes to `shownIntervalMs` (when given) whenever it changes.
  bool autoThrottle = false;
  std::atomic<int64_t>* shownIntervalMs = nullptr;
};

class LookupLoop {
 public:
  LookupLoop(LoopSettings settings, LoopJob& job, CancelToken cancel);
  ~LookupLoop();
  LookupLoop(const LookupLoop&) = delete;
  LookupLoop& operator=(const LookupLoop&) = delete;

  // Runs until the list is done and every slot is idle, or until the stop.
  void run();

 private:
  struct Slot;
  using Clock = TickRule::Clock;

  void failAll();
  void fill();
  void startDue(Clock::time_point now);
  void startProbe(Clock::time_point now);
  void noteReach(Slot& slot, FailureKind kind, bool sent);
  void beginHold();
  void start(Slot& slot);
  void setURL(Slot& slot);
  static int onSocket(CURL* easy, curl_socket_t socket, int what, void* self, void* socketData);
  static int onTimer(CURLM* multi, long timeoutMs, void* self);
  void act(curl_socket_t socket, int events);
  void waitAndAct(int timeoutMs);
  void harvest();
  void handOver();
  void finishAttempt(Slot& slot, int curlCode);
  void failAttempt(Slot& slot, Error err, FailureKind kind);
  void throttleBy(Slot& slot, long status);
  // `sent`: the request left (false when no connection could be made).
  void retryOrEnd(Slot& slot, Result<Product> outcome, FailureKind kind, bool sent = true);
  Clock::duration retryWait(const Slot& slot) const;
  void abortAll();
  int pollTimeoutMs(Clock::time_point now) const;
  bool idle() const;
  const std::string& fetchedAt(std::chrono::system_clock::time_point now);

  LoopSettings settings_;
  LoopJob& job_;
  CancelToken cancel_;
  std::unique_ptr<LookupProtocol> protocol_;
  std::optional<TickRule> pacing_;
  std::optional<ThrottleRule> throttle_;  // with auto_throttle
  std::optional<OutageRule> outage_;
  using Retry = std::pair<Clock::time_point, Slot*>;

  CURLM* multi_ = nullptr;
  curl_slist* headers_ = nullptr;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<SocketWait> sockets_;                   // what libcurl asked to watch
  std::vector<std::pair<curl_socket_t, int>> ready_;  // one wait's ready sockets and their events
  std::optional<Clock::time_point> curlDue_;          // libcurl's next timeout, if any
  // The slots waiting to try again, earliest first.
  std::priority_queue<Retry, std::vector<Retry>, std::greater<Retry>> retries_;
  std::vector<LoopOutcome> ended_;  // this turn's final outcomes, not yet handed to the job
  bool listDone_ = false;
  bool changed_ = false;  // a slot went idle or into a retry wait since the last look
  std::time_t fetchedSecond_ = -1;
  std::string fetchedAtText_;
};

}  // namespace norvu
