// The system-settings half of the proxy choice; proxy_env.cpp decides when it applies.
#include "client/system_proxy.h"

#include <absl/base/thread_annotations.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace norvu {

namespace {

const char* const kFrom = "Windows 代理设置";

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::vector<std::string_view> tokens(std::string_view list, std::string_view seps) {
  std::vector<std::string_view> out;
  while (!list.empty()) {
    const size_t end = list.find_first_of(seps);
    if (end != 0) out.push_back(list.substr(0, end));
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return out;
}

bool globMatch(std::string_view pat, std::string_view s) {
  if (pat.empty()) return s.empty();
  if (pat.front() == '*') {
    for (size_t i = 0; i <= s.size(); i++) {
      if (globMatch(pat.substr(1), s.substr(i))) return true;
    }
    return false;
  }
  return !s.empty() && pat.front() == s.front() && globMatch(pat.substr(1), s.substr(1));
}

// An exception entry may carry a scheme ("http://x") or a port ("x:8080"): only its host counts.
std::string entryHost(std::string_view e) {
  if (const size_t sep = e.find("://"); sep != std::string_view::npos) e.remove_prefix(sep + 3);
  if (const size_t colon = e.rfind(':');
      colon != std::string_view::npos && e.find(':') == colon && colon + 1 < e.size() &&
      e.find_first_not_of("0123456789", colon + 1) == std::string_view::npos)
    e = e.substr(0, colon);
  return lowerASCII(e);
}

std::string asProxyURL(std::string_view p) {
  if (p.empty() || p.find("://") != std::string_view::npos) return std::string(p);
  return "http://" + std::string(p);
}

// Automatic detection asks the network (DHCP, DNS "wpad") and a script is fetched: on a network
// that does not answer, that could hold up the start and the first lookup for long. Past this wait
// the answer counts as none (the fixed proxy applies); the question goes on alone and is dropped.
constexpr std::chrono::seconds kAutoProxyWait{5};

std::optional<std::string> askWithin(const SystemProxySettings& s, std::string url) {
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  std::future<std::optional<std::string>> got = answer->get_future();
  try {
    std::thread([s, url = std::move(url), answer] {
      answer->set_value(autoProxyForURL(s, url));
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;  // no thread to spare: no answer
  }
  if (got.wait_for(kAutoProxyWait) != std::future_status::ready) return std::nullopt;
  return got.get();
}

}  // namespace

std::string fixedProxyFor(std::string_view list, std::string_view scheme) {
  std::string generic;
  for (std::string_view t : tokens(list, "; \t\r\n")) {
    const size_t eq = t.find('=');
    if (eq == std::string_view::npos) {
      if (generic.empty()) generic = t;
    } else if (lowerASCII(t.substr(0, eq)) == scheme && eq + 1 < t.size()) {
      return std::string(t.substr(eq + 1));
    }
  }
  return generic;
}

bool bypassedBy(std::string_view list, std::string_view host) {
  const std::string h = lowerASCII(host);
  for (std::string_view t : tokens(list, ";, \t\r\n")) {
    if (lowerASCII(t) == "<local>") {
      if (h.find('.') == std::string::npos && h.find(':') == std::string::npos) return true;
      continue;
    }
    if (globMatch(entryHost(t), h)) return true;
  }
  return false;
}

ProxyChoice choiceFromSettings(const SystemProxySettings& s, std::string_view scheme,
                               std::string_view host,
                               const std::function<std::optional<std::string>()>& askAuto) {
  const std::string from = kFrom;
  std::string fallback;
  if (s.autoDetect || !s.autoConfigURL.empty()) {
    const std::string how =
        s.autoConfigURL.empty() ? "自动检测(WPAD)" : "自动配置脚本 " + s.autoConfigURL;
    if (std::optional<std::string> list = askAuto()) {
      const std::vector<std::string_view> ps = tokens(*list, "; \t\r\n");
      return {ps.empty() ? "" : asProxyURL(ps.front()), from + "，" + how};
    }
    fallback = "，" + how + "没有结果";
  }
  const std::string fixed = fixedProxyFor(s.proxy, scheme);
  if (fixed.empty()) return {"", from + fallback + "，未设置代理"};
  if (bypassedBy(s.bypass, host))
    return {"", from + fallback + "，" + std::string(host) + " 在例外列表中"};
  return {asProxyURL(fixed), from + fallback + "，手动设置的代理"};
}

std::optional<ProxyChoice> systemProxyChoice(std::string_view url, std::string_view scheme,
                                             std::string_view host) {
  static const std::optional<SystemProxySettings> settings = readSystemProxySettings();
  if (!settings) return std::nullopt;
  struct Cache {
    Mutex mu;
    std::map<std::string, ProxyChoice> byHost ABSL_GUARDED_BY(mu);
  };
  static Cache* cache = new Cache;  // never destroyed: lookups may run while the process ends
  const std::string key = std::string(scheme) + "://" + std::string(host);
  MutexLock lock(&cache->mu);  // held while a script runs: the others would ask the same
  auto it = cache->byHost.find(key);
  if (it == cache->byHost.end()) {
    it = cache->byHost
             .emplace(key,
                      choiceFromSettings(*settings, scheme, host,
                                         [&] { return askWithin(*settings, std::string(url)); }))
             .first;
  }
  return it->second;
}

}  // namespace norvu
