// The table behind error_text.h. Only failures a clerk can act on are listed; the rest keep the
// system's text alone, which is no worse than before.
#include "client/error_text.h"

#include <curl/curl.h>

#include <cerrno>

namespace norvu {

namespace {

struct ErrnoText {
  int err;
  std::string_view text;
};

constexpr ErrnoText kErrnoTexts[] = {
    {ENOSPC, "磁盘空间不足"},
#ifdef EDQUOT
    {EDQUOT, "磁盘配额已用完"},
#endif
    {EROFS, "文件夹只读"},
    {EACCES, "没有权限(文件或文件夹只读、被占用或不允许写入)"},
    {EPERM, "没有权限"},
    {ENOENT, "找不到文件或文件夹"},
    {ENOTDIR, "路径中有一段不是文件夹"},
    {EISDIR, "这是一个文件夹,不是文件"},
    {ENAMETOOLONG, "文件名太长"},
    {EMFILE, "打开的文件太多"},
    {EBUSY, "文件被其他程序占用"},
    {EIO, "磁盘读写出错"},
    {EINVAL, "文件名无效"},
};

}  // namespace

std::string_view chineseForErrno(int err) {
  for (const ErrnoText& t : kErrnoTexts)
    if (t.err == err) return t.text;
  // The empty view means "not in the table"; withChinese tests for it and then shows the system's
  // text alone.
  return {};
}

std::string chineseForCurl(int curlCode, std::string_view peer) {
  // A Latin word after a Chinese one stands apart: "无法连接 Goods 系统", "无法连接中心库".
  const bool latin = !peer.empty() && static_cast<unsigned char>(peer.front()) < 0x80;
  // "Goods 系统" starts with an ASCII byte, so `p` is " Goods 系统"; 中心库 starts with a UTF-8 lead byte
  // of 0x80 or above and gets no space.
  const std::string p = (latin ? " " : "") + std::string(peer);
  switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "地址不对,应以 http:// 开头";
    case CURLE_URL_MALFORMAT:
      return "地址格式不对";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "无法解析代理地址";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "无法解析" + p + "地址";
    case CURLE_COULDNT_CONNECT:
      return "无法连接" + p;
    case CURLE_OPERATION_TIMEDOUT:
      // The peer opens this sentence, so the plain name is used; `p` could put a stray space at
      // the front.
      return std::string(peer) + "响应超时";
    case CURLE_GOT_NOTHING:
      return std::string(peer) + "没有应答";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return "网络连接中断";
    case CURLE_WEIRD_SERVER_REPLY:
      return std::string(peer) + "的应答格式异常";
    case CURLE_TOO_MANY_REDIRECTS:
      return "重定向次数过多";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return "安全连接失败";
    default:
      // Empty rather than a general phrase, so that withChinese can still try the errno.
      return {};
  }
}

// The curl code is tried first and the errno only if that gave nothing. CURLE_WRITE_ERROR, for
// example, has no case in chineseForCurl, so with ENOSPC in `sysErrno` the text still begins with
// 磁盘空间不足.
std::string withChinese(const Error& err, const std::string& systemText, int curlCode,
                        std::string_view peer) {
  std::string chinese;
  if (curlCode != 0) chinese = chineseForCurl(curlCode, peer);
  if (chinese.empty() && err.sysErrno != 0) chinese = chineseForErrno(err.sysErrno);
  if (chinese.empty()) return systemText;
  return chinese + "(" + systemText + ")";
}

}  // namespace norvu
