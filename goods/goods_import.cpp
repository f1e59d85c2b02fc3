// The protocol of the archive system: POST <base>/api/login with {"password","username"} answers
// 200 and a token; POST <base>/api/import/norvu with the token as a bearer takes the NDJSON body.
#include "goods/goods_import.h"

#include <string_view>
#include <utility>

#include "client/error_text.h"
#include "goods/import_client.h"
#include "goods/products_upload.h"

namespace norvu {

namespace {

// The client's or the file system's text, with the Chinese for it in front when there is one.
std::string goodsText(const Error& err, int curlCode = 0) {
  return withChinese(err, err.message, curlCode, "Goods 系统");
}

Error failure(ErrorKind kind, std::string text) {
  return Error{.message = std::move(text), .kind = kind};
}

Error unreadable(const Error& err) {
  return failure(ErrorKind::IO, "读取采集文件失败: " + goodsText(err));
}

// The token of a successful login, or why there is none.
Result<std::string> logIn(ImportClient& client, const ImportReq& req) {
  auto login = client.post(req.APIURL + "/api/login", {"Content-Type: application/json"},
                           loginBody(req.Username, req.Password));
  if (!login.ok())
    return failure(ErrorKind::Unreachable,
                   "无法连接 Goods 系统: " + goodsText(login.error(), client.failureCode()));
  LoginResp session = decodeLoginResp(login->body);
  if (login->status != 200 || session.Token.empty())
    return failure(ErrorKind::Refused, session.Error ? session.Error->Message : "登录失败");
  return std::move(session.Token);
}

}  // namespace

Result<HttpAnswer> importIntoGoods(const ImportReq& req, const std::string& path,
                                   Result<UniqueFd> file, std::chrono::milliseconds limit) {
  ImportClient client(limit);
  Result<std::string> token = logIn(client, req);
  if (!token.ok()) return token.error();
  if (!file.ok()) return unreadable(file.error());
  auto body = ProductsUpload::open(std::move(*file), path, req.HitsOnly);
  if (!body.ok()) return unreadable(body.error());

  auto upload = client.post(
      req.APIURL + "/api/import/norvu",
      {"Content-Type: application/x-ndjson", "Authorization: Bearer " + *token}, **body);
  if (!upload.ok()) {
    if (upload.error().kind == ErrorKind::IO) return unreadable(upload.error());
    return failure(ErrorKind::Unreachable,
                   "导入请求失败: " + goodsText(upload.error(), client.failureCode()));
  }
  // A faulty server may send a status no reply can carry.
  if (upload->status < 100 || upload->status > 999)
    return failure(ErrorKind::Unreachable, "导入请求失败: Goods 系统的回答带有无效的状态码 " +
                                               std::to_string(upload->status));
  return upload;
}

}  // namespace norvu
