/*
 * Moves job options between request, plan and JSON by walking one constant table whose rows tie a
 * key to a member of each struct. std::visit picks the code for a row's value type, so no loop
 * names an option. Both copies take the mode from their source, which must be set beforehand.
 */
#include "job/job_options.h"

#include <type_traits>

#include "json/json_write.h"

namespace norvu {

namespace {

// The last value is for the page only: a request without concurrency keeps JobReq's 0, not 3.
const JobOption kOptions[] = {
    {"concurrency", OptionMember<int32_t>{&JobReq::Concurrency, &JobPlan::Concurrency, 3}},
    {"delay_ms", OptionMember<int32_t>{&JobReq::DelayMs, &JobPlan::DelayMs, 300}},
    {"log_miss", OptionMember<bool>{&JobReq::LogMiss, &JobPlan::LogMiss, false}},
    {"out_file", OptionMember<std::string>{&JobReq::OutFile, &JobPlan::OutFile, "products.jsonl"}},
    {"recheck_misses", OptionMember<bool>{&JobReq::RecheckMisses, &JobPlan::RecheckMisses, false}},
    {"auto_throttle", OptionMember<bool>{&JobReq::AutoThrottle, &JobPlan::AutoThrottle, true}},
    {"skip_empty_after",
     OptionMember<int32_t>{&JobReq::SkipEmptyAfter, &JobPlan::SkipEmptyAfter, 0}, true},
    {"block_size", OptionMember<int32_t>{&JobReq::BlockSize, &JobPlan::BlockSize, 1000}, true},
};

template <class T>
void appendValue(std::string& out, const T& v) {
  // Tested first because std::to_string would turn a bool into 1 or 0.
  if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_same_v<T, std::string>) {
    appendJSONString(out, v);
  } else {
    out += std::to_string(v);
  }
}

// The key is written unescaped, so table keys must need no JSON escaping.
void appendMember(std::string& out, std::string_view key) {
  out += '"';
  out.append(key);
  out += "\":";
}

}  // namespace

std::span<const JobOption> jobOptions() { return kOptions; }

void copyOptions(const JobReq& from, JobPlan& to) {
  const bool list = from.Mode != "range";
  for (const JobOption& o : kOptions) {
    std::visit(
        [&](const auto& m) {
          using T = std::decay_t<decltype(m.pageDefault)>;
          // With block_size 1000, a list request gives the plan 0, a range request 1000.
          to.*m.plan = o.rangeOnly && list ? T{} : from.*m.req;
        },
        o.member);
  }
}

void copyOptions(const JobPlan& from, JobReq& to) {
  const bool list = from.Mode != "range";
  for (const JobOption& o : kOptions) {
    if (o.rangeOnly && list) continue;  // the plan's zero is no setting: the request keeps its own
    std::visit([&](const auto& m) { to.*m.req = from.*m.plan; }, o.member);
  }
}

void appendOptionsJSON(std::string& out, const JobPlan& p) {
  for (const JobOption& o : kOptions) {
    // The leading comma means the caller must already have written a member.
    out += ',';
    appendMember(out, o.key);
    std::visit([&](const auto& m) { appendValue(out, p.*m.plan); }, o.member);
  }
}

std::string pageDefaultsJSON() {
  std::string out = "{";
  for (const JobOption& o : kOptions) {
    // Only the brace is there before the first row, so that row gets no comma.
    if (out.size() > 1) out += ',';
    appendMember(out, o.key);
    std::visit([&](const auto& m) { appendValue(out, m.pageDefault); }, o.member);
  }
  out += '}';
  return out;
}

}  // namespace norvu
