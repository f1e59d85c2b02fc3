// The user's proxy settings through WinHTTP, the way browsers on Windows read them: the Internet
// settings of the current user (fixed proxy, exceptions, script URL, automatic detection), and for
// a script or WPAD, WinHTTP's own script engine, which fetches and runs it. The plain values of the
// Internet Settings key (ProxyEnable, ProxyServer, ProxyOverride), which the settings app and group
// policy write, stand in for a fixed proxy WinHTTP did not report.
#include "platform/system_proxy.h"

#include <windows.h>
#include <winhttp.h>

#include <string>

namespace norvu {

namespace {

const wchar_t* const kInternetSettings =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// Takes over a string WinHTTP allocated: converted, then freed.
std::string takeString(LPWSTR w) {
  if (w == nullptr) return "";
  const int len = static_cast<int>(wcslen(w));
  std::string out;
  if (len > 0) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
    out.resize(static_cast<size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, w, len, out.data(), n, nullptr, nullptr);
  }
  GlobalFree(w);
  return out;
}

std::string registryText(const wchar_t* name) {
  wchar_t buf[2048];
  DWORD size = sizeof buf;
  if (RegGetValueW(HKEY_CURRENT_USER, kInternetSettings, name, RRF_RT_REG_SZ, nullptr, buf,
                   &size) != ERROR_SUCCESS)
    return "";
  const std::wstring w(buf);
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

bool registryProxyEnabled() {
  DWORD on = 0, size = sizeof on;
  return RegGetValueW(HKEY_CURRENT_USER, kInternetSettings, L"ProxyEnable", RRF_RT_REG_DWORD,
                      nullptr, &on, &size) == ERROR_SUCCESS &&
         on != 0;
}

}  // namespace

std::optional<SystemProxySettings> readSystemProxySettings() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG cfg{};
  SystemProxySettings s;
  if (WinHttpGetIEProxyConfigForCurrentUser(&cfg)) {
    s.autoDetect = cfg.fAutoDetect != FALSE;
    s.autoConfigURL = takeString(cfg.lpszAutoConfigUrl);
    s.proxy = takeString(cfg.lpszProxy);
    s.bypass = takeString(cfg.lpszProxyBypass);
  }
  if (s.proxy.empty() && registryProxyEnabled()) {
    s.proxy = registryText(L"ProxyServer");
    s.bypass = registryText(L"ProxyOverride");
  }
  if (s.autoConfigURL.empty()) s.autoConfigURL = registryText(L"AutoConfigURL");
  return s;
}

std::optional<std::string> autoProxyForURL(const SystemProxySettings& s, std::string_view url) {
  if (!s.autoDetect && s.autoConfigURL.empty()) return std::nullopt;
  HINTERNET session = WinHttpOpen(L"norvu-collector", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) return std::nullopt;
  const std::wstring script = widen(s.autoConfigURL);
  WINHTTP_AUTOPROXY_OPTIONS opts{};
  if (s.autoDetect) {
    opts.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    opts.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (!script.empty()) {
    opts.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    opts.lpszAutoConfigUrl = script.c_str();
  }
  opts.fAutoLogonIfChallenged = TRUE;  // a script behind the domain's login
  WINHTTP_PROXY_INFO info{};
  const std::wstring target = widen(url);
  std::optional<std::string> out;
  if (WinHttpGetProxyForUrl(session, target.c_str(), &opts, &info)) {
    std::string list = takeString(info.lpszProxy);
    (void)takeString(info.lpszProxyBypass);
    out = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY ? list : "";
  }
  WinHttpCloseHandle(session);
  return out;
}

}  // namespace norvu
