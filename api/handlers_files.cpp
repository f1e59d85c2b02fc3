// /api/files and the choice of a products file. Download, export and import read the latest job's
// file unless the request names another with `file`; that name is looked up in the working
// directory only (a bare name, no separators, no ".."), so the console can reach the files of
// earlier runs and nothing else.
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "api/handlers.h"
#include "http/content_disposition.h"
#include "http/reply.h"
#include "http/request_target.h"
#include "json/json_write.h"
#include "platform/file.h"
#include "platform/path.h"
#include "records/products_files.h"

namespace norvu {

namespace {

std::string workingDir() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string(".") : utf8FromPath(p);
}

std::string stemOf(const std::string& path) { return utf8FromPath(pathFromUtf8(path).stem()); }

// The latest job's file by its bare name when it lies in `dir`, else "": a job may name its file
// anything ("货品.txt"), and the console must still list and choose it.
std::string jobFileIn(Collector& c, const std::string& dir) {
  const std::string path = c.snapshot().OutFile;
  if (path.empty()) return "";
  const std::filesystem::path p = pathFromUtf8(path);
  return p.parent_path() == pathFromUtf8(dir) ? utf8FromPath(p.filename()) : "";
}

}  // namespace

namespace {

Result<ChosenFile> chooseProductsFile(Collector& c, const Request& r, const Error& none) {
  QueryValue q = queryValue(r.rawQuery, "file");
  ChosenFile chosen;
  if (!q.present || (q.value && q.value->empty())) {  // an empty choice is no choice
    chosen.path = c.snapshot().OutFile;
    if (chosen.path.empty()) return none;
    chosen.stem = stemOf(chosen.path);
    return chosen;
  }
  if (!q.value) return checkProductsFileName("%").error();  // a malformed escape: no usable name
  const std::string dir = workingDir();
  auto path = resolveProductsFile(dir, *q.value, jobFileIn(c, dir));
  if (!path.ok()) return path.error();
  chosen.path = std::move(*path);
  chosen.stem = stemOf(chosen.path);
  chosen.named = true;
  return chosen;
}

}  // namespace

Result<ChosenProducts> openChosenProducts(Collector& c, const Request& r, const Error& none) {
  auto chosen = chooseProductsFile(c, r, none);
  if (!chosen.ok()) return chosen.error();
  errno = 0;
  UniqueFd fd(openFdForReading(chosen->path));
  if (fd.get() < 0) return sysError("open", chosen->path, errno ? errno : ENOENT);
  return ChosenProducts{.file = std::move(*chosen), .fd = std::move(fd)};
}

std::string chosenDisposition(const ChosenFile& f, std::string_view ext) {
  if (!f.named) return "attachment; filename=products" + std::string(ext);
  return attachmentDisposition(f.stem + std::string(ext));
}

void refuseDelivery(ResponseWriter& w, const Error& e) {
  plainError(w, e.kind == ErrorKind::IO ? 404 : statusFor(e.kind), e.message);
}

void handleFiles(Collector& c, ResponseWriter& w, const Request&) {
  std::string dir = workingDir();
  std::string out = "{\"dir\":";
  appendJSONString(out, dir);
  out += ",\"files\":[";
  bool first = true;
  for (const ProductsFileInfo& f : listProductsFiles(dir, jobFileIn(c, dir))) {
    if (!first) out.push_back(',');
    first = false;
    out += "{\"name\":";
    appendJSONString(out, f.name);
    out += ",\"size\":" + std::to_string(f.size);
    out += ",\"records\":" + std::to_string(f.records);
    out += f.estimated ? ",\"estimated\":true" : ",\"estimated\":false";
    out += ",\"modified\":";
    appendJSONString(out, f.modified);
    out += ",\"damaged\":" + std::to_string(f.damaged);
    out.push_back('}');
  }
  out += "]}";
  writeJSON(w, 200, out);
}

}  // namespace norvu
