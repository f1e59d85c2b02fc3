// /api/import: checks the console's request, chooses the products file (the latest job's, or the
// one the `file` query parameter names) and hands the import to goods/, which logs in and uploads;
// the archive system's answer (status and body) goes back to the console unchanged. The log gets
// the outcome only: the failure's message, or the archive's status and counts, never the
// credentials or the token.
#include "api/handlers.h"
#include "goods/goods_import.h"
#include "goods/import_decode.h"
#include "http/reply.h"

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

}  // namespace

void handleImport(Collector& c, ResponseWriter& w, const Request& r) {
  if (r.method != "POST") {
    plainError(w, 405, "method");
    return;
  }
  const auto fail = [&](const Error& e) {
    c.log("导入 Goods 失败: " + e.message);
    writeError(w, statusFor(e.kind), e.message);
  };
  auto req = decodeImportReq(r.body);
  if (!req.ok()) return fail(Error{.message = "请求格式错误", .kind = ErrorKind::BadInput});
  req->APIURL = std::string(trimTrailingSlashes(req->APIURL));
  if (req->APIURL.empty() || req->Username.empty() || req->Password.empty())
    return fail(
        Error{.message = "请填写完整的 API 地址、用户名和密码", .kind = ErrorKind::BadInput});
  auto products =
      openChosenProducts(c, r, Error{.message = "没有采集数据可导入", .kind = ErrorKind::BadInput});
  // A chosen file that does not open is the import's read failure, which comes after the login.
  if (!products.ok() && products.error().kind != ErrorKind::IO) return fail(products.error());
  const std::string path = products.ok() ? products->file.path : "";
  Result<UniqueFd> file = products.ok() ? Result<UniqueFd>(std::move(products->fd))
                                        : Result<UniqueFd>(products.error());
  auto answer = importIntoGoods(*req, path, std::move(file));
  if (!answer.ok()) return fail(answer.error());
  c.log(importLine(answer->status, answer->body));
  w.header().set("Content-Type", "application/json; charset=utf-8");
  w.writeHeader(static_cast<int>(answer->status));
  w.write(answer->body);
}

}  // namespace norvu
