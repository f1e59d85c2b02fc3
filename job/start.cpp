// Starting a job: the only way from idle to running. start() checks the request in a fixed order
// (the first failing check's message is what the user reads), builds the barcode list, takes the
// folder's job lock (job_lock.h) and the collected.txt lines other copies appended meanwhile, loads
// the chosen products file into the history set, opens the job's two files, resets the job state
// and launches the run on a thread of its own. A collected.txt that cannot be opened or completed
// refuses the start: the job could not remember its answers, and the next would ask them again.
// startMu is held throughout, so the running check and the setting of running belong to one start
// and starts never overlap.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "client/error_text.h"
#include "job/barcode.h"
#include "job/collector.h"
#include "job/job_options.h"
#include "platform/clock.h"
#include "platform/path.h"
#include "records/collected_file.h"
#include "records/history.h"
#include "records/line_tail.h"
#include "records/products_reader.h"
#include "records/working_files.h"

namespace norvu {

namespace {

constexpr int32_t kDefaultConcurrency = 3;
constexpr int32_t kMaxConcurrency = 20;
constexpr int64_t kMaxRangeBodies = 5'000'000;
constexpr const char* kDefaultOutFile = "products.jsonl";

void normalise(JobReq& job) {
  if (job.Concurrency <= 0) job.Concurrency = kDefaultConcurrency;
  if (job.Concurrency > kMaxConcurrency) job.Concurrency = kMaxConcurrency;
  if (job.DelayMs < 0) job.DelayMs = 0;
  if (job.OutFile.empty()) job.OutFile = kDefaultOutFile;
}

// A body of exactly 12 ASCII digits, as its value.
bool parseBody(const std::string& text, int64_t& value) {
  if (text.size() != 12) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// The block rule's two settings; only a range job reads them.
Status checkBlockSkip(const JobReq& job) {
  if (job.SkipEmptyAfter != 0 && (job.SkipEmptyAfter < 10 || job.SkipEmptyAfter > 10000))
    return Error{"跳过空号段的连续未命中数必须是 0(不跳过)或 10 到 10000 之间的整数"};
  for (int32_t size : {100, 1000, 10000, 100000})
    if (job.BlockSize == size) return {};
  return Error{"号段大小必须是 100、1000、10000 或 100000 之一"};
}

Result<BarcodeList> rangeList(const JobReq& job) {
  int64_t first = 0;
  int64_t last = 0;
  if (!parseBody(job.StartBody, first)) return Error{"起始码必须是 12 位数字(不含校验位)"};
  if (!parseBody(job.EndBody, last)) return Error{"结束码必须是 12 位数字(不含校验位)"};
  if (last < first) return Error{"结束码不能小于起始码"};
  if (last - first + 1 > kMaxRangeBodies) return Error{"单次范围过大(>500万),请缩小区间分批采集"};
  if (Status st = checkBlockSkip(job); !st.ok()) return st.error();
  return BarcodeList::fromRange(first, last);
}

Result<BarcodeList> buildList(const JobReq& job) {
  if (job.Mode == "list") {
    auto codes = sanitizeBarcodes(job.List);
    if (codes.empty()) return Error{"条码清单为空"};
    return BarcodeList::fromList(std::move(codes));
  }
  if (job.Mode == "range") return rangeList(job);
  return Error{"未知模式: " + job.Mode};
}

// The name made absolute against the working directory and cleaned ("." and ".." segments and a
// trailing separator removed); "" when the working directory cannot be read. A name holding a NUL
// stays as it is, for opening it to fail: the system's path calls would end it at the NUL (and on
// Windows "nul\0x.jsonl" would become the null device, where every record vanishes).
std::string absoluteClean(const std::string& name) {
  if (name.find('\0') != std::string::npos) return name;
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(pathFromUtf8(name), ec);
  if (ec) return "";
  p = p.lexically_normal();
  if (!p.has_filename() && p != p.root_path()) p = p.parent_path();
  return utf8FromPath(p);
}

// Longest name of one path component the file systems take: 255 bytes on POSIX, 255 UTF-16 units
// on Windows (the path's native form counts in those units on either).
constexpr size_t kMaxNameLength = 255;

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// Which of the program's own files in the working directory `path` (absolute, cleaned) is, if any:
// by name, ignoring case and trailing dots and spaces as Windows does, or as the same file reached
// another way (a link). Empty when it is none of them.
std::string_view programFileAt(const std::string& path) {
  std::string_view name = path;
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  for (std::string_view own : kProgramFileNames) {
    const std::string ownPath = absoluteClean(std::string(own));
    if (sameNameIgnoringCase(name, ownPath)) return own;
    std::error_code ec;
    if (std::filesystem::equivalent(pathFromUtf8(path), pathFromUtf8(ownPath), ec)) return own;
  }
  return {};
}

// Names a products file cannot have. A control character (a line feed, a tab) would make a file
// whose name splits log lines and that no one can type back; the program's own files would get
// records mixed into the history or the log. NUL counts as a control character here too.
Status checkOutFileName(const std::string& name, const std::string& path) {
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return Error{"输出文件名不能含有控制字符(换行、制表符等)"};
  }
  for (const auto& part : pathFromUtf8(name)) {
    if (part.native().size() > kMaxNameLength) return Error{"文件名太长"};
  }
  if (std::string_view own = programFileAt(path); !own.empty()) {
    return Error{"输出文件不能是程序自己的文件(" + std::string(own) + "),请换一个文件名"};
  }
  return {};
}

// The products files a kill may have left one record ahead of collected.txt: the job's own and the
// .jsonl files of the working directory (where the console keeps them), so that a job into another
// file still completes the gap a killed job left in the last one.
std::vector<std::string> productsFilesToCheck(const std::string& path) {
  std::vector<std::string> files{path};
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(".", ec)) {
    std::error_code typeEc;
    if (entry.path().extension() != ".jsonl" || !entry.is_regular_file(typeEc)) continue;
    std::string name = absoluteClean(utf8FromPath(entry.path()));
    if (!name.empty() && name != path) files.push_back(std::move(name));
  }
  return files;
}

// The barcodes the products file holds a hit record for (a missing file holds none).
Result<std::unique_ptr<HistorySet>> hitsIn(const std::string& path) {
  auto hits = std::make_unique<HistorySet>();
  auto reader = ProductsReader::open(path);
  if (!reader.ok()) {
    const int err = reader.error().sysErrno;
    if (err == ENOENT || err == ENOTDIR) return hits;
    return reader.error();
  }
  std::string barcode, status;
  while ((*reader)->nextBarcodeAndStatus(barcode, status)) {
    if (status == "hit" && !barcode.empty()) hits->insert(barcode);
  }
  return hits;
}

JobPlan planOf(const JobReq& job, size_t listSize) {
  bool range = job.Mode == "range";
  JobPlan plan{.Mode = job.Mode,
               .StartBody = range ? job.StartBody : "",
               .EndBody = range ? job.EndBody : "",
               .ListSize = static_cast<int64_t>(listSize)};
  copyOptions(job, plan);
  return plan;
}

// "模式 range，范围 690100000000-690100000999(1000 个条码)" or "模式 list，清单 3 个条码".
std::string planText(const JobReq& job, int64_t count) {
  const std::string n = std::to_string(count) + " 个条码";
  if (job.Mode == "range")
    return "模式 range，范围 " + job.StartBody + "-" + job.EndBody + "(" + n + ")";
  return "模式 list，清单 " + n;
}

// "，跳过空号段(连续 50 个未命中后跳过本段剩余号码，号段大小 1000)", or "" when off.
std::string blockSkipText(const JobReq& job) {
  if (job.Mode != "range" || job.SkipEmptyAfter == 0) return "";
  return "，跳过空号段(连续 " + std::to_string(job.SkipEmptyAfter) +
         " 个未命中后跳过本段剩余号码，号段大小 " + std::to_string(job.BlockSize) + ")";
}

// The log line of a job's start.
std::string startLine(const JobReq& job, const std::string& path, int64_t count) {
  return "任务开始: " + planText(job, count) + "，并发 " + std::to_string(job.Concurrency) +
         "，间隔 " + std::to_string(job.DelayMs) + " 毫秒" +
         (job.AutoThrottle ? "，遇到限流自动降速" : "") + blockSkipText(job) + "，输出 " + path;
}

}  // namespace

// A kill between the products-file lines of a step's records and their collected.txt lines leaves
// those barcodes out of collected.txt, which outlives the products file. Steps are recorded one
// after the other and a step ends at most one lookup per slot, so only a file's last
// kMaxConcurrency records can be such; one is missing from collected.txt when the history (loaded
// from it) does not know it yet. Every job creates collected.txt before its first record, so
// without one (removed by the user to start the history afresh) there is nothing to complete.
std::vector<std::string> Collector::unrecordedBarcodes(const std::string& path) {
  std::vector<std::string> found;
  std::error_code ec;
  if (!std::filesystem::exists(kCollectedFile, ec)) return found;
  for (const std::string& file : productsFilesToCheck(path)) {
    for (std::string& barcode : lastRecordBarcodes(file, kMaxConcurrency)) {
      MutexLock lock(&mu_);
      if (!seen_.contains(barcode) && std::find(found.begin(), found.end(), barcode) == found.end())
        found.push_back(std::move(barcode));
    }
  }
  return found;
}

// Before the job's first record, collected.txt gets the lines an earlier job of this process
// could not write (already in the history) and those of records a kill left without one, in one
// append. Should it fail, the start fails too: the job could remember nothing.
Status Collector::completeCollected(AppendFile& collected,
                                    const std::vector<std::string>& unrecorded) {
  std::string lines;
  {
    MutexLock lock(&mu_);
    lines = collectedBacklog_;
  }
  for (const std::string& barcode : unrecorded) lines.append(barcode).push_back('\n');
  if (lines.empty()) return {};
  if (Status st = collected.append(lines); !st.ok()) return st;
  coverOwnAppend(lines.size(), collected.endOfLastAppend());
  MutexLock lock(&mu_);
  collectedBacklog_.clear();
  for (const std::string& barcode : unrecorded) {
    extra_.erase(barcode);  // now in collected.txt: seen_'s, not extra_'s
    seen_.insert(barcode);  // a file other than this job's: its barcodes are not loaded
  }
  return {};
}

Status Collector::start(JobReq job) {
  MutexLock startLock(&startMu_);
  if (isRunning()) return Error{"已有任务在运行"};
  normalise(job);
  // A new account id stays even when a later check fails.
  if (!job.SdogID.empty()) sdogID_ = job.SdogID;
  if (sdogID_.empty()) {
    return Error{"未指定 sdogid，请通过控制台输入框、环境变量 $NORVU_SDOGID 或 -sdogid 参数配置"};
  }
  auto list = buildList(job);
  if (!list) return list.error();
  auto jobLock = JobLock::take(port_);
  if (!jobLock) return jobLock.error();
  readCollectedOn();

  std::string path = absoluteClean(job.OutFile);
  if (Status st = checkOutFileName(job.OutFile, path); !st.ok()) return st.error();
  std::vector<std::string> unrecorded = unrecordedBarcodes(path);
  if (Status st = loadSeen(path); !st.ok()) {  // a missing file is no error
    if (st.error().sysErrno == ENAMETOOLONG) return Error{"文件名太长", ENAMETOOLONG};
    return Error{"读取已有文件失败: " + withChinese(st.error(), st.error().message),
                 st.error().sysErrno};
  }
  std::unique_ptr<HistorySet> recheckSkip;
  if (job.RecheckMisses) {
    auto hits = hitsIn(path);
    if (!hits)
      return Error{"读取已有文件失败: " + withChinese(hits.error(), hits.error().message),
                   hits.error().sysErrno};
    recheckSkip = std::move(hits.value());
  }
  mendProductsTail(path);  // a record cut short by a crash must not swallow the next one
  auto out = AppendFile::open(path);
  if (!out && out.error().sysErrno == ENAMETOOLONG) return Error{"文件名太长", ENAMETOOLONG};
  if (!out)
    return Error{"打开输出文件失败: " + withChinese(out.error(), out.error().message),
                 out.error().sysErrno};
  mendCollectedTail(kCollectedFile);
  auto collected = AppendFile::open(kCollectedFile);
  if (!collected) {
    return Error{"打开历史文件失败: " + fileFailureReason(kCollectedFile, collected.error(), true),
                 collected.error().sysErrno};
  }
  if (Status st = completeCollected(**collected, unrecorded); !st.ok()) {
    return Error{"写入失败: " + fileFailureReason(kCollectedFile, st.error(), true),
                 st.error().sysErrno};
  }
  jobLock_ = std::move(jobLock.value());
  {
    MutexLock lock(&mu_);
    outPath_ = path;
  }

  total_.store(static_cast<int64_t>(list->size()));
  for (auto* counter : {&done_, &hits_, &miss_, &invalid_, &errors_, &skipped_}) counter->store(0);
  passed_.store(0);
  blocksLeft_.store(0);
  for (auto& counter : failures_) counter.store(0);
  intervalMs_.store(job.DelayMs);

  // The job's own signal, independent of the HTTP request, so the job outlives the request.
  CancelSource jobCancel;
  {
    MutexLock lock(&mu_);
    recent_.clear();
    plan_ = planOf(job, list->size());
    startedAt_ = nowRFC3339();
    message_.clear();
    cancel_ = jobCancel;
  }
  resetNotices();
  {
    // The plan on disk before the first lookup, so that a crash at any point leaves it behind.
    const std::string noList;
    MutexLock lock(&stateMu_);
    state_ = JobState{planOf(job, list->size()), nowRFC3339(), JobCounts{total_.load()}, false};
    if (Status st = saveJobState(state_, job.Mode == "list" ? &job.List : &noList); !st.ok())
      log("警告: 无法保存任务状态: " + withChinese(st.error(), st.error().message));
    stateSaved_ = std::chrono::steady_clock::now();
  }
  // Logged before the run can end and log its end; should no thread be had, the refusal follows.
  log(startLine(job, path, total_.load()));
  running_.store(1);
  try {
    auto run = std::make_unique<RunShared>(jobCancel.get_token(), std::move(job),
                                           std::move(list.value()), std::move(out.value()),
                                           std::move(collected.value()), std::move(recheckSkip));
    std::thread(&Collector::run, this, std::move(run)).detach();
  } catch (const std::exception& e) {  // std::system_error, or std::bad_alloc
    // Out of threads (or memory for one): the job never ran, and its files closed with its run
    // object, so nothing is left open or running.
    jobLock_.reset();
    running_.store(0);
    return Error{std::string("无法启动采集线程: ") + e.what()};
  }
  return {};
}

}  // namespace norvu
