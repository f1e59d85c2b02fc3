// The state file (job_state.h). It is read back only by this program, so it is read strictly: a
// member of the wrong type makes the whole file unreadable, which start-up treats as no state.
#include "job/job_state.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <type_traits>
#include <variant>

#include <simdjson.h>

#include "job/job_options.h"
#include "json/json_write.h"
#include "platform/path.h"
#include "platform/read_file.h"

namespace norvu {

namespace {

std::filesystem::path inDir(const std::string& dir, const char* name) {
  return dir.empty() ? pathFromUtf8(name) : pathFromUtf8(dir) / pathFromUtf8(name);
}

// Writes `text` to a temporary file beside `target` and renames it over `target`.
Status replaceFile(const std::filesystem::path& target, const std::string& text) {
  std::filesystem::path temp = target;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) return Error{"写入 " + utf8FromPath(temp) + " 失败", errno};
  }
  std::error_code ec;
  std::filesystem::rename(temp, target, ec);
  if (ec) return Error{"rename " + utf8FromPath(temp) + ": " + ec.message(), ec.value()};
  return {};
}

std::string stateJSON(const JobState& s) {
  const JobCounts& n = s.Counts;
  std::string out = s.Ended ? "{\"ended\":true" : "{\"ended\":false";
  out += ",\"started_at\":";
  appendJSONString(out, s.StartedAt);
  out += ",\"total\":" + std::to_string(n.Total) + ",\"done\":" + std::to_string(n.Done) +
         ",\"hits\":" + std::to_string(n.Hits) + ",\"miss\":" + std::to_string(n.Miss) +
         ",\"invalid\":" + std::to_string(n.Invalid) + ",\"errors\":" + std::to_string(n.Errors) +
         ",\"skipped\":" + std::to_string(n.Skipped) + ",\"plan\":";
  appendJobPlanJSON(out, s.Plan);
  out += "}\n";
  return out;
}

// One option of a plan; an option the file does not hold (written before the option existed)
// keeps what it was given before.
template <class T>
bool readOption(simdjson::dom::element e, std::string_view key, T& field) {
  simdjson::dom::element v;
  if (e[key].get(v)) return true;
  if constexpr (std::is_same_v<T, std::string>) {
    std::string_view text;
    if (v.get(text)) return false;
    field = std::string(text);
  } else if constexpr (std::is_same_v<T, bool>) {
    return !v.get(field);
  } else {
    int64_t n = 0;
    if (v.get(n) || n < INT32_MIN || n > INT32_MAX) return false;
    field = static_cast<int32_t>(n);
  }
  return true;
}

bool readPlan(simdjson::dom::element e, JobPlan& p) {
  std::string_view mode, start, end;
  int64_t size = 0;
  if (e["mode"].get(mode) || e["start_body"].get(start) || e["end_body"].get(end) ||
      e["list_size"].get(size))
    return false;
  p = JobPlan{.Mode = std::string(mode),
              .StartBody = std::string(start),
              .EndBody = std::string(end),
              .ListSize = size};
  // What a request without them gets, for the options the file does not hold.
  copyOptions(JobReq{.Mode = p.Mode}, p);
  for (const JobOption& o : jobOptions()) {
    const bool read =
        std::visit([&](const auto& m) { return readOption(e, o.key, p.*m.plan); }, o.member);
    if (!read) return false;
  }
  return !p.Mode.empty();
}

bool readCounts(simdjson::dom::element e, JobCounts& n) {
  return !(e["total"].get(n.Total) || e["done"].get(n.Done) || e["hits"].get(n.Hits) ||
           e["miss"].get(n.Miss) || e["invalid"].get(n.Invalid) || e["errors"].get(n.Errors) ||
           e["skipped"].get(n.Skipped));
}

}  // namespace

Status saveJobState(const JobState& state, const std::string* list, const std::string& dir) {
  if (list) {
    if (Status st = replaceFile(inDir(dir, kJobListFile), *list); !st.ok()) return st;
  }
  return replaceFile(inDir(dir, kJobStateFile), stateJSON(state));
}

std::optional<JobState> loadJobState(const std::string& dir) {
  auto text = readWholeFile(utf8FromPath(inDir(dir, kJobStateFile)));
  if (!text) return std::nullopt;
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (parser.parse(*text).get(doc)) return std::nullopt;
  JobState s;
  std::string_view startedAt;
  simdjson::dom::element plan;
  if (doc["ended"].get(s.Ended) || doc["started_at"].get(startedAt) || doc["plan"].get(plan) ||
      !readCounts(doc, s.Counts) || !readPlan(plan, s.Plan))
    return std::nullopt;
  s.StartedAt = std::string(startedAt);
  return s;
}

Result<JobReq> resumeRequest(const JobState& state, const std::string& dir) {
  const JobPlan& p = state.Plan;
  JobReq req{.Mode = p.Mode, .StartBody = p.StartBody, .EndBody = p.EndBody};
  copyOptions(p, req);
  if (p.Mode == "list") {
    auto list = readWholeFile(utf8FromPath(inDir(dir, kJobListFile)));
    if (!list)
      return Error{"找不到上次任务的条码清单: " + list.error().message, list.error().sysErrno};
    req.List = std::move(*list);
  }
  return req;
}

std::string interruptedText(const JobState& state) {
  const JobPlan& p = state.Plan;
  std::string what = p.Mode == "list" ? "清单 " + std::to_string(p.ListSize) + " 个条码"
                                      : "范围 " + p.StartBody + "-" + p.EndBody;
  return what + ",输出 " + p.OutFile;
}

void appendInterruptedJSON(std::string& out, const std::optional<JobState>& state) {
  if (!state) {
    out += "null";
    return;
  }
  std::string text = stateJSON(*state);
  text.pop_back();  // the line feed
  // The same members as the file, but `ended`, which is always false here.
  out += "{" + text.substr(text.find(",\"started_at\"") + 1);
}

}  // namespace norvu
