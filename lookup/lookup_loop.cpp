// The event loop of a job (see lookup_loop.h). Each slot keeps its own connection handle, URL
// and body buffers from one barcode to the next, so that a lookup allocates little and reuses the
// keep-alive connection the multi handle caches.
#include "lookup/lookup_loop.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <ctime>

#include "client/curl_global.h"
#include "client/retry_after.h"
#include "lookup/lookup_transfer.h"
#include "platform/clock.h"
#include "platform/net.h"

namespace norvu {
namespace {

constexpr int kAttempts = 4;
// With auto_throttle, refusals (429, 503) of one barcode retried without using up an attempt: a
// job that slows down should not lose barcodes to the library's first refusals, nor ask forever.
constexpr int kFreeRefusals = 8;
// The longest wait in one poll; libcurl shortens it to its own timeouts. A stop is seen when it
// ends: the loop looks at the token rather than being woken by a std::stop_callback, whose
// destructor waits on a semaphore when the stopping thread is still inside the callback, and
// MinGW's libstdc++ can lose that semaphore's wake-up: the Windows program then hung for good on
// a stop (seen under Wine after a full disk stopped a job).
constexpr std::chrono::milliseconds kIdlePoll{50};

}  // namespace

struct LookupLoop::Slot {
  enum class State { Idle, Waiting, Busy, Retrying };
  State state = State::Idle;  // Waiting: holds a barcode and waits for the pacing tick
  CURL* easy = nullptr;
  // The lookup URL without its query, parsed once: each attempt only sets the query, so libcurl
  // need not parse the whole URL and write it out again (a tenth of a lookup's cost).
  CURLU* target = nullptr;
  std::string barcode;
  std::string url;
  HttpAnswer answer;  // its body and Retry-After; the status is asked of the handle
  char errbuf[CURL_ERROR_SIZE] = "";
  int attempt = 0;  // of the current barcode, counted from 1
  // auto_throttle: the refusals among the barcode's attempts that used up none, when the current
  // attempt started, whether it was refused, and the Retry-After wait it carried.
  int freeRefusals = 0;
  // Failed attempts given back by an outage's hold, and whether the attempt out is its probe.
  int heldFailures = 0;
  bool probe = false;
  Clock::time_point startedAt{};
  bool refused = false;
  Clock::duration retryAfter{0};
  int curlCode = 0;  // the attempt's libcurl code, for the Chinese the console shows
  ~Slot() {
    if (easy) curl_easy_cleanup(easy);
    curl_url_cleanup(target);
  }
};

LookupLoop::LookupLoop(LoopSettings settings, LoopJob& job, CancelToken cancel)
    : settings_(std::move(settings)),
      job_(job),
      cancel_(std::move(cancel)),
      protocol_(settings_.protocol()) {
  ensureCurlGlobal();
  multi_ = curl_multi_init();
  if (multi_) {
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &LookupLoop::onSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &LookupLoop::onTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  }
  headers_ = lookupHeaders();
  for (int i = 0; i < std::max(settings_.slots, 1); ++i) slots_.push_back(std::make_unique<Slot>());
}

LookupLoop::~LookupLoop() {
  abortAll();
  slots_.clear();
  if (multi_) curl_multi_cleanup(multi_);
  curl_slist_free_all(headers_);
}

void LookupLoop::run() {
  if (settings_.period.count() > 0 || settings_.autoThrottle)
    pacing_.emplace(Clock::now(), settings_.period);
  if (settings_.autoThrottle) throttle_.emplace(settings_.period);
  outage_.emplace(Clock::now());
  if (!multi_ || !headers_) {
    failAll();
    return;
  }
  while (!cancel_.stop_requested()) {
    fill();
    startDue(Clock::now());
    handOver();  // an attempt that could not start may have ended its barcode
    if (listDone_ && idle()) return;
    if (curlDue_ && *curlDue_ <= Clock::now()) act(CURL_SOCKET_TIMEOUT, 0);
    harvest();
    handOver();
    if (std::exchange(changed_, false)) continue;  // free slots take their next barcode at once
    waitAndAct(pollTimeoutMs(Clock::now()));
    harvest();
    handOver();
  }
  abortAll();
}

// libcurl says which sockets to watch for what (socket_action mode): a socket it tells us is ready
// needs no readiness check of its own, where curl_multi_perform asked the system about every
// transfer on every turn.
int LookupLoop::onSocket(CURL*, curl_socket_t socket, int what, void* self, void*) {
  auto& sockets = static_cast<LookupLoop*>(self)->sockets_;
  const auto it = std::find_if(sockets.begin(), sockets.end(), [&](const SocketWait& w) {
    return w.socket == static_cast<std::uintptr_t>(socket);
  });
  if (what == CURL_POLL_REMOVE) {
    if (it != sockets.end()) sockets.erase(it);
    return 0;
  }
  SocketWait& w = it != sockets.end() ? *it : sockets.emplace_back();
  w.socket = static_cast<std::uintptr_t>(socket);
  w.wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
  w.wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
  return 0;
}

// When libcurl next wants to run its own timeouts (the 25 s limit, connection steps); -1: never.
int LookupLoop::onTimer(CURLM*, long timeoutMs, void* self) {
  auto& due = static_cast<LookupLoop*>(self)->curlDue_;
  if (timeoutMs < 0) {
    due.reset();
  } else {
    due = Clock::now() + std::chrono::milliseconds(timeoutMs);
  }
  return 0;
}

void LookupLoop::act(curl_socket_t socket, int events) {
  int running = 0;
  curl_multi_socket_action(multi_, socket, events, &running);
}

// Waits for the sockets, then hands libcurl each one that is ready (the list may change as it
// does) and, once they are due, its timeouts.
void LookupLoop::waitAndAct(int timeoutMs) {
  ready_.clear();
  if (waitForSockets(sockets_, timeoutMs) > 0) {
    for (const SocketWait& w : sockets_) {
      const int events = (w.readable ? CURL_CSELECT_IN : 0) | (w.writable ? CURL_CSELECT_OUT : 0) |
                         (w.failed ? CURL_CSELECT_ERR : 0);
      if (events != 0) ready_.emplace_back(static_cast<curl_socket_t>(w.socket), events);
    }
  }
  for (const auto& [socket, events] : ready_) act(socket, events);
  if (curlDue_ && *curlDue_ <= Clock::now()) act(CURL_SOCKET_TIMEOUT, 0);
}

// Without libcurl's handles (out of memory) no lookup can start: every barcode ends as an error.
void LookupLoop::failAll() {
  std::string barcode;
  while (!cancel_.stop_requested() && job_.next(barcode)) {
    job_.begin(barcode);
    ended_.push_back({barcode, Error{"cannot create a connection handle"}, FailureKind::Other});
    handOver();
  }
}

// Every idle slot takes the next barcode the job gives and, with pacing, waits for a tick.
void LookupLoop::fill() {
  // While holding, a barcode is taken only when none is in hand, to probe with.
  const bool holding = outage_ && outage_->holding();
  if (holding && !idle()) return;
  for (auto& slot : slots_) {
    if (listDone_) return;
    if (slot->state != Slot::State::Idle) continue;
    if (!job_.next(slot->barcode)) {
      // A job waiting for answers is asked again on the next turn, after the next one arrived.
      listDone_ = !job_.waitsForAnswers();
      return;
    }
    slot->state = Slot::State::Waiting;
    slot->attempt = 0;
    slot->freeRefusals = 0;
    slot->heldFailures = 0;
    if (pacing_) pacing_->join();
    if (holding) return;
  }
}

// Retries whose wait is over (with auto_throttle they then wait for a tick too), then the waiting
// slots, each as the pacing lets it go.
void LookupLoop::startDue(Clock::time_point now) {
  if (outage_ && outage_->check(now)) beginHold();
  if (outage_ && outage_->holding()) return startProbe(now);
  while (!retries_.empty() && retries_.top().first <= now) {
    Slot* slot = retries_.top().second;
    retries_.pop();
    if (!throttle_) {
      start(*slot);
      continue;
    }
    slot->state = Slot::State::Waiting;
    pacing_->join();
  }
  if (pacing_) pacing_->advance(now);
  for (auto& slot : slots_) {
    if (slot->state != Slot::State::Waiting) continue;
    if (pacing_ && !pacing_->tryTake()) return;
    if (slot->attempt == 0) job_.begin(slot->barcode);
    start(*slot);
  }
}

// While the loop holds, one barcode in hand is asked again now and then: the one that has waited
// longest, so that a barcode the library fails on alone cannot keep the job held.
void LookupLoop::startProbe(Clock::time_point now) {
  if (!outage_->probeDue(now)) return;
  Slot* slot = nullptr;
  if (!retries_.empty()) {
    slot = retries_.top().second;
    retries_.pop();
  } else {
    for (auto& s : slots_)
      if (s->state == Slot::State::Waiting) slot = s.get();
    if (!slot) return;  // every barcode in hand is still out: their ends will tell
    if (pacing_) pacing_->leave();
    if (slot->attempt == 0) job_.begin(slot->barcode);
  }
  outage_->probeStarted();
  slot->probe = true;
  start(*slot);
}

// The hold begins: every barcode in hand gets back the attempts it has used up so far, but for
// one still out, which the hold gives back when it fails.
void LookupLoop::beginHold() {
  for (auto& slot : slots_) {
    if (slot->state == Slot::State::Idle) continue;
    const int out = slot->state == Slot::State::Busy ? 1 : 0;
    slot->heldFailures = std::max(slot->attempt - slot->freeRefusals - out, 0);
  }
  job_.holding(true);
}

// One attempt, its request made (and signed) at the time it starts.
void LookupLoop::start(Slot& slot) {
  ++slot.attempt;
  slot.startedAt = Clock::now();
  slot.refused = false;
  slot.retryAfter = Clock::duration::zero();
  protocol_->request(slot.barcode, std::chrono::system_clock::now(), slot.url);
  if (!slot.easy && (slot.easy = curl_easy_init()) != nullptr) {
    setLookupOptions(slot.easy, settings_.proxy, headers_, &slot.answer, slot.errbuf);
    curl_easy_setopt(slot.easy, CURLOPT_PRIVATE, &slot);
  }
  if (!slot.easy) {
    failAttempt(slot, Error{"Get \"" + slot.url + "\": cannot create a connection handle"},
                FailureKind::Other);
    return;
  }
  slot.answer.body.clear();
  slot.answer.retryAfter.clear();
  slot.answer.date.clear();
  slot.errbuf[0] = '\0';
  setURL(slot);
  if (CURLMcode mc = curl_multi_add_handle(multi_, slot.easy); mc != CURLM_OK) {
    failAttempt(slot, Error{"Get \"" + slot.url + "\": " + curl_multi_strerror(mc)},
                FailureKind::Other);
    return;
  }
  slot.state = Slot::State::Busy;
}

// The attempt's URL, as a parsed target whose query is set, and as text for libcurl's messages
// and redirects. libcurl lower-cases the percent escapes of a query set on its own, so a query
// holding escapes (an account id with such characters) is given as text alone: the bytes sent stay
// exactly those of the signed URL.
void LookupLoop::setURL(Slot& slot) {
  const size_t query = slot.url.find('?');
  if (!slot.target && (slot.target = curl_url()) != nullptr &&
      curl_url_set(slot.target, CURLUPART_URL, slot.url.substr(0, query).c_str(), 0) != CURLUE_OK) {
    curl_url_cleanup(std::exchange(slot.target, nullptr));
  }
  const bool byParts =
      slot.target && query != std::string::npos && slot.url.find('%', query) == std::string::npos &&
      curl_url_set(slot.target, CURLUPART_QUERY, slot.url.c_str() + query + 1, 0) == CURLUE_OK;
  curl_easy_setopt(slot.easy, CURLOPT_CURLU, byParts ? slot.target : nullptr);
  curl_easy_setopt(slot.easy, CURLOPT_URL, slot.url.c_str());
}

// The transfers libcurl has finished. Removing a finished one keeps its connection cached.
void LookupLoop::harvest() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;
    const CURLcode result = msg->data.result;
    char* slot = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &slot);
    curl_multi_remove_handle(multi_, easy);
    finishAttempt(*reinterpret_cast<Slot*>(slot), result);
  }
}

void LookupLoop::handOver() {
  if (ended_.empty()) return;
  job_.end(ended_);
  ended_.clear();
}

void LookupLoop::finishAttempt(Slot& slot, int curlCode) {
  long status = 0;  // none without an answer
  if (curlCode == CURLE_OK) curl_easy_getinfo(slot.easy, CURLINFO_RESPONSE_CODE, &status);
  if (throttle_) throttleBy(slot, status);
  slot.curlCode = curlCode;
  FailureKind kind = FailureKind::Other;
  if (curlCode != CURLE_OK) {
    // The request left when the transfer got as far as sending it (the request size libcurl
    // reports reads 0 for a request whose answer was cut off, so it cannot tell).
    curl_off_t toSend = 0;
    curl_easy_getinfo(slot.easy, CURLINFO_PRETRANSFER_TIME_T, &toSend);
    Error err = transferError(slot.url, curlCode, slot.errbuf, !settings_.proxy.empty(), kind);
    retryOrEnd(slot, std::move(err), kind, toSend > 0);
    return;
  }
  Result<Product> record = protocol_->decode(status, slot.answer.body, slot.barcode,
                                             fetchedAt(std::chrono::system_clock::now()), kind);
  if (record) kind = FailureKind::None;
  retryOrEnd(slot, std::move(record), kind);
}

void LookupLoop::failAttempt(Slot& slot, Error err, FailureKind kind) {
  retryOrEnd(slot, std::move(err), kind);
}

// auto_throttle: the attempt's answer moves the pacing interval, and a refusal's Retry-After keeps
// every start back until it has passed.
void LookupLoop::throttleBy(Slot& slot, long status) {
  std::optional<Clock::duration> retryAfter;
  slot.refused = asksToSlowDown(status);
  if (slot.refused) {
    if (auto wait = retryAfterWait(slot.answer.retryAfter, std::time(nullptr))) retryAfter = *wait;
    slot.retryAfter = retryAfter.value_or(Clock::duration::zero());
  }
  const Clock::time_point now = Clock::now();
  const Clock::duration interval = throttle_->interval();
  const Clock::time_point notBefore = throttle_->notBefore();
  throttle_->answered(slot.startedAt, now, status, retryAfter);
  if (throttle_->interval() != interval) {
    pacing_->setPeriod(now, throttle_->interval());
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(throttle_->interval());
    if (settings_.shownIntervalMs) settings_.shownIntervalMs->store(ms.count());
  }
  if (throttle_->notBefore() != notBefore) pacing_->holdUntil(throttle_->notBefore());
}

// Answers of every status are final; a failure waits 0.5, 1, 2 s for the next attempt. After a
// stop nothing reaches the job any more.
void LookupLoop::retryOrEnd(Slot& slot, Result<Product> outcome, FailureKind kind, bool sent) {
  changed_ = true;
  if (cancel_.stop_requested()) {
    slot.state = Slot::State::Idle;
    return;
  }
  noteReach(slot, outcome ? FailureKind::None : kind, sent);
  if (!outcome && slot.refused && slot.freeRefusals < kFreeRefusals) ++slot.freeRefusals;
  if (!outcome && slot.attempt - slot.freeRefusals - slot.heldFailures < kAttempts) {
    slot.state = Slot::State::Retrying;
    retries_.emplace(Clock::now() + retryWait(slot), &slot);
    return;
  }
  slot.state = Slot::State::Idle;
  const std::time_t date =
      slot.answer.date.empty() ? -1 : curl_getdate(slot.answer.date.c_str(), nullptr);
  ended_.push_back(
      {slot.barcode, std::move(outcome), kind, date > 0 ? int64_t{date} : 0, slot.curlCode});
}

// What the attempt shows about the library (outage.h): an answer ends a hold; a failure that a
// barcode cannot cause (the request never left, or it was the barcode's first attempt) counts
// towards one. While the loop holds, a failure whose request never left does not use up one of the
// barcode's attempts; one that reached the library (a 5xx, an answer cut off) does, so that
// barcodes the library fails on alone cannot keep the job held for ever.
void LookupLoop::noteReach(Slot& slot, FailureKind kind, bool sent) {
  if (!outage_) return;
  const Clock::time_point now = Clock::now();
  const bool held = outage_->holding();
  const Reach reach = reachOf(kind);
  if (reach == Reach::Answered) outage_->answered(now);
  if (reach == Reach::Failing && (!sent || slot.attempt == 1)) outage_->failed();
  if (held && !outage_->holding()) job_.holding(false);
  if (outage_->check(now)) beginHold();
  if (outage_->holding() && reach == Reach::Failing && !sent) ++slot.heldFailures;
  if (std::exchange(slot.probe, false) && outage_->holding()) outage_->probeFailed(now);
}

// 0.5 s, 1 s, then 2 s after the attempts so far, and at least a refusal's Retry-After.
LookupLoop::Clock::duration LookupLoop::retryWait(const Slot& slot) const {
  const Clock::duration backoff = std::chrono::milliseconds(500 << (std::min(slot.attempt, 3) - 1));
  return std::max(backoff, slot.retryAfter);
}

// Removing an unfinished transfer closes its connection.
void LookupLoop::abortAll() {
  for (auto& slot : slots_) {
    if (slot->state == Slot::State::Busy && multi_) curl_multi_remove_handle(multi_, slot->easy);
    slot->state = Slot::State::Idle;
  }
  retries_ = {};
}

// Until the earliest of the next retry and, while a slot waits for one, the next tick.
int LookupLoop::pollTimeoutMs(Clock::time_point now) const {
  Clock::time_point due = now + kIdlePoll;
  if (curlDue_) due = std::min(due, *curlDue_);
  if (outage_ && outage_->holding()) {
    // A probe due that found no barcode to ask waits for one to come back, at the idle pace.
    if (outage_->nextProbe() > now) due = std::min(due, outage_->nextProbe());
    return static_cast<int>(std::clamp<int64_t>(
        std::chrono::ceil<std::chrono::milliseconds>(due - now).count(), 0, kIdlePoll.count()));
  }
  if (!retries_.empty()) due = std::min(due, retries_.top().first);
  const bool waiting = std::any_of(slots_.begin(), slots_.end(),
                                   [](const auto& s) { return s->state == Slot::State::Waiting; });
  if (pacing_ && waiting) due = std::min(due, pacing_->nextDue());
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
  return static_cast<int>(std::clamp<int64_t>(ms, 0, kIdlePoll.count()));
}

bool LookupLoop::idle() const {
  return std::all_of(slots_.begin(), slots_.end(),
                     [](const auto& s) { return s->state == Slot::State::Idle; });
}

// The record's time text changes once a second; it is worked out once per second, not per answer.
const std::string& LookupLoop::fetchedAt(std::chrono::system_clock::time_point now) {
  const std::time_t second =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(now));
  if (second != fetchedSecond_) {
    fetchedSecond_ = second;
    fetchedAtText_ = rfc3339(now);
  }
  return fetchedAtText_;
}

}  // namespace norvu
