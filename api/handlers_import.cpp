// /api/import: log in to the goods archive system with the user's credentials, then upload the
// products file unchanged as NDJSON with the bearer token, and hand the archive system's answer
// (status and body) back to the console. Nothing of an import (address, user name, password,
// token) is logged or kept: all of it lives in this function's locals and the one-off client. The
// file uploaded is the latest job's, or the one the `file` query parameter names. The log gets
// the outcome only: the failure's message, or the archive's status and counts. With hits_only the
// upload carries the file's hit records alone, still one NDJSON body.
#include "api/handlers.h"
#include "client/error_text.h"
#include "goods/import_client.h"
#include "goods/import_decode.h"
#include "http/reply.h"
#include "platform/read_file.h"

namespace norvu {

namespace {

// "导入 Goods: HTTP 200，成功 3 条，跳过 1 条，失败 0 条"; the counts the answer does not give are
// left out.
std::string importLine(long status, const std::string& body) {
  ImportCounts n = decodeImportCounts(body);
  std::string line = "导入 Goods: HTTP " + std::to_string(status);
  const std::pair<const char*, const std::optional<int64_t>*> counts[] = {
      {"成功", &n.Loaded}, {"跳过", &n.Skipped}, {"失败", &n.Errored}};
  for (const auto& [label, value] : counts)
    if (value->has_value())
      line += std::string("，") + label + " " + std::to_string(**value) + " 条";
  return line;
}

// The client's or the file system's text, with the Chinese for it in front when there is one.
std::string goodsText(const Error& err, int curlCode = 0) {
  return withChinese(err, err.message, curlCode, "Goods 系统");
}

}  // namespace

void handleImport(Collector& c, ResponseWriter& w, const Request& r) {
  if (r.method != "POST") {
    plainError(w, 405, "method");
    return;
  }
  const auto fail = [&](int status, const std::string& text) {
    c.log("导入 Goods 失败: " + text);
    writeError(w, status, text);
  };
  ImportReq req;
  if (!decodeImportReq(r.body, req)) return fail(400, "请求格式错误");
  std::string base(trimTrailingSlashes(req.APIURL));
  if (base.empty() || req.Username.empty() || req.Password.empty())
    return fail(400, "请填写完整的 API 地址、用户名和密码");
  auto chosen = chooseProductsFile(c, r);
  if (!chosen.ok()) return fail(chosenFileStatus(chosen.error()), chosen.error().message);
  const std::string& path = chosen->path;  // the file uploaded below
  if (path.empty()) return fail(400, "没有采集数据可导入");

  ImportClient client;
  auto login = client.post(base + "/api/login", {"Content-Type: application/json"},
                           loginBody(req.Username, req.Password));
  if (!login.ok())
    return fail(502, "无法连接 Goods 系统: " + goodsText(login.error(), client.failureCode()));
  LoginResp session = decodeLoginResp(login->body);
  if (login->status != 200 || session.Token.empty())
    return fail(401, session.Error ? session.Error->Message : std::string("登录失败"));

  auto data = readWholeFile(path);
  if (!data.ok()) return fail(500, "读取采集文件失败: " + goodsText(data.error()));
  if (req.HitsOnly) *data = hitLines(*data);
  auto upload = client.post(
      base + "/api/import/norvu",
      {"Content-Type: application/x-ndjson", "Authorization: Bearer " + session.Token}, *data);
  if (!upload.ok())
    return fail(502, "导入请求失败: " + goodsText(upload.error(), client.failureCode()));
  // A faulty server may send a status no reply can carry.
  if (upload->status < 100 || upload->status > 999)
    return fail(502, "导入请求失败: invalid status code " + std::to_string(upload->status));
  c.log(importLine(upload->status, upload->body));
  w.header().set("Content-Type", "application/json; charset=utf-8");
  w.writeHeader(static_cast<int>(upload->status));
  w.write(upload->body);
}

}  // namespace norvu
