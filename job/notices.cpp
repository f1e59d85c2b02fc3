// What the console tells a clerk beyond the counters, and the state file behind "a job was cut
// short". Each notice answers a moment that left clerks lost: a crash that silently forgot the
// running job, a clock so far off that the library refused every signature (which looks like
// "条码无效" and is remembered for good), an English system error, and a working folder the
// program cannot write to, which used to surface only when a job started.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "client/error_text.h"
#include "job/collector.h"
#include "platform/path.h"

namespace norvu {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

constexpr auto kStateRefresh = std::chrono::seconds(2);
constexpr int64_t kClockToleranceMs = 5 * 60 * 1000;

int64_t steadyMs() {
  return duration_cast<milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int64_t systemMs() {
  return duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

const char* const kProbeFile = "norvu-write-check.tmp";

}  // namespace

Collector::Notices Collector::notices() {
  Notices n;
  {
    MutexLock lock(&mu_);
    n.interrupted = interrupted_;
    if (earlyAnswers_ >= kInvalidStreak && earlyAllInvalid_) {
      n.invalidStreak = kInvalidStreak;
      n.invalidRetMsg = earlyRetMsg_;
    }
    n.failureNote = failureNote_;
    n.folderProblem = folderProblem_;
  }
  if (const int64_t date = libraryDateMs_.load(); date != 0)
    n.libraryNowMs = date + (steadyMs() - libraryDateSeenMs_.load());
  return n;
}

void Collector::loadInterrupted() {
  std::optional<JobState> state = loadJobState();
  if (!state || state->Ended) return;
  log("上次任务未正常结束: " + interruptedText(*state) + ",已处理 " +
      std::to_string(state->Counts.Done) + " / " + std::to_string(state->Counts.Total));
  MutexLock lock(&mu_);
  interrupted_ = std::move(state);
}

// A file created and removed again: the only sure test, since permissions alone do not tell a
// read-only medium, a full disk's reserve or a folder another program holds.
void Collector::checkWorkingFolder() {
  errno = 0;
  bool ok = false;
  {
    std::ofstream probe(kProbeFile, std::ios::binary | std::ios::trunc);
    ok = probe.is_open() && probe.put('x') && probe.flush();
  }
  const int err = errno;
  std::error_code ec;
  std::filesystem::remove(kProbeFile, ec);
  if (ok) return;
  std::error_code cwdEc;
  const std::string dir = utf8FromPath(std::filesystem::current_path(cwdEc));
  const std::string system = "open " + std::string(kProbeFile) + ": " + std::strerror(err);
  const std::string text = "工作文件夹无法写入: " + withChinese(Error{"", err}, system) +
                           "。请把程序放到可写的文件夹(如桌面或 D 盘)再运行。文件夹: " + dir;
  log("警告: " + text);
  MutexLock lock(&mu_);
  folderProblem_ = text;
}

Status Collector::Resume(const std::string& sdogID) {
  std::optional<JobState> state = loadJobState();
  if (!state) return Error{"没有可以继续的上次任务"};
  auto req = resumeRequest(*state);
  if (!req) return req.error();
  req->SdogID = sdogID;
  return start(std::move(*req));
}

// Under startMu_, before the run is launched.
void Collector::resetNotices() {
  MutexLock lock(&mu_);
  interrupted_.reset();
  earlyAnswers_ = 0;
  earlyAllInvalid_ = true;
  earlyRetMsg_.clear();
  failureNote_.clear();
  clockLogged_.store(false);
}

void Collector::saveState(bool ended) {
  MutexLock lock(&stateMu_);
  JobState& s = state_;
  s.Counts = JobCounts{total_.load(),   done_.load(),   hits_.load(),   miss_.load(),
                       invalid_.load(), errors_.load(), skipped_.load()};
  s.Ended = ended;
  stateSaved_ = std::chrono::steady_clock::now();
  // A state that cannot be written loses only the notice after a crash; the job goes on.
  (void)saveJobState(s, nullptr);
}

void Collector::refreshState() {
  {
    MutexLock lock(&stateMu_);
    if (std::chrono::steady_clock::now() - stateSaved_ < kStateRefresh) return;
  }
  saveState(false);
}

// The first kInvalidStreak answers of a job, all invalid with one retmsg: the library refuses the
// request itself (a wrong account id, a clock that is off), not the barcodes.
bool Collector::noteAnswer(const Product& p) {
  if (earlyAnswers_ >= kInvalidStreak) return false;
  if (p.Status != "invalid" || (earlyAnswers_ > 0 && p.RetMsg != earlyRetMsg_))
    earlyAllInvalid_ = false;
  if (earlyAnswers_ == 0) earlyRetMsg_ = p.RetMsg;
  return ++earlyAnswers_ == kInvalidStreak && earlyAllInvalid_;
}

void Collector::noteFailure(const Error& err, int curlCode) {
  // The transfer's own text, after the URL (which holds the account id and the signature).
  std::string system = err.message;
  if (const size_t cut = system.find("\": "); cut != std::string::npos)
    system = system.substr(cut + 3);
  std::string text = withChinese(err, system, curlCode, "中心库");
  if (text != system) failureNote_ = std::move(text);
}

void Collector::noteLibraryDate(int64_t date) {
  const int64_t dateMs = date * 1000;
  libraryDateMs_.store(dateMs);
  libraryDateSeenMs_.store(steadyMs());
  const int64_t offMs = dateMs - systemMs();
  if (std::llabs(offMs) <= kClockToleranceMs || clockLogged_.exchange(true)) return;
  // Rounded: the header counts whole seconds, so an hour ahead reads as 59 minutes and a bit.
  log("警告: 电脑时间与中心库相差 " + std::to_string((std::llabs(offMs) + 30000) / 60000) +
      " 分钟,请校准时间");
}

}  // namespace norvu
