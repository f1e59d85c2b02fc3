// One import into the goods archive system, the whole exchange: log in with the user's
// credentials, then upload the products file with the bearer token the login gave, and hand back
// the archive's answer. Nothing of an import (address, user name, password, token) is logged or
// kept: it lives in this call and its one-off client. The file is streamed, with its length known
// in advance, so an import holds a few blocks of it however large it is.
#pragma once

#include <chrono>
#include <string>

#include "base/error.h"
#include "client/http_answer.h"
#include "goods/import_decode.h"
#include "platform/file.h"

namespace norvu {

// The archive's answer to the upload, of any status from 100 to 999. Failures come as the console
// shows them, of a kind that gives their status: no answer to the login ("无法连接 Goods 系统: …",
// Unreachable), a login turned down (the archive's message or "登录失败", Refused), a file that
// cannot be read ("读取采集文件失败: …", IO), no usable answer to the upload ("导入请求失败: …",
// Unreachable). `req.APIURL` is the base address without trailing slashes; `file` is the products
// file opened for reading, or the failure to open it, which is reported after the login like any
// other failure to read it.
Result<HttpAnswer> importIntoGoods(const ImportReq& req, const std::string& path,
                                   Result<UniqueFd> file,
                                   std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace norvu
