// /api/import: log in to the goods archive system with the user's credentials, then upload the
// products file unchanged as NDJSON with the bearer token, and hand the archive system's answer
// (status and body) back to the console. Nothing of an import (address, user name, password,
// token) is logged or kept: all of it lives in this function's locals and the one-off client. The
// file uploaded is the latest job's, or the one the `file` query parameter names.
#include "api/handlers.h"
#include "goods/import_client.h"
#include "goods/import_decode.h"
#include "http/reply.h"
#include "platform/read_file.h"

namespace norvu {

void handleImport(Collector& c, ResponseWriter& w, const Request& r) {
  if (r.method != "POST") {
    plainError(w, 405, "method");
    return;
  }
  ImportReq req;
  if (!decodeImportReq(r.body, req)) {
    writeError(w, 400, "请求格式错误");
    return;
  }
  std::string base(trimTrailingSlashes(req.APIURL));
  if (base.empty() || req.Username.empty() || req.Password.empty()) {
    writeError(w, 400, "请填写完整的 API 地址、用户名和密码");
    return;
  }
  auto chosen = chooseProductsFile(c, r);
  if (!chosen.ok()) {
    writeError(w, chosenFileStatus(chosen.error()), chosen.error().message);
    return;
  }
  const std::string& path = chosen->path;  // the file uploaded below
  if (path.empty()) {
    writeError(w, 400, "没有采集数据可导入");
    return;
  }

  ImportClient client;
  auto login = client.post(base + "/api/login", {"Content-Type: application/json"},
                           loginBody(req.Username, req.Password));
  if (!login.ok()) {
    writeError(w, 502, "无法连接 Goods 系统: " + login.error().message);
    return;
  }
  LoginResp session = decodeLoginResp(login->body);
  if (login->status != 200 || session.Token.empty()) {
    writeError(w, 401, session.Error ? session.Error->Message : std::string("登录失败"));
    return;
  }

  auto data = readWholeFile(path);
  if (!data.ok()) {
    writeError(w, 500, "读取采集文件失败: " + data.error().message);
    return;
  }
  auto upload = client.post(
      base + "/api/import/norvu",
      {"Content-Type: application/x-ndjson", "Authorization: Bearer " + session.Token}, *data);
  if (!upload.ok()) {
    writeError(w, 502, "导入请求失败: " + upload.error().message);
    return;
  }
  // A faulty server may send a status no reply can carry.
  if (upload->status < 100 || upload->status > 999) {
    writeError(w, 502, "导入请求失败: invalid status code " + std::to_string(upload->status));
    return;
  }
  w.header().set("Content-Type", "application/json; charset=utf-8");
  w.writeHeader(static_cast<int>(upload->status));
  w.write(upload->body);
}

}  // namespace norvu
