// Both JSON texts follow the program's common decoding rules (json/json_read.h): only the
// first value counts, keys match without regard to letter case, unknown members are ignored. The
// login answer comes from an outside system and is read leniently: whatever decodes counts, and a
// broken or unexpected answer simply leaves the token empty, which the import reports as a failed
// login.
#include "goods/import_decode.h"

#include <simdjson.h>

#include "json/json_read.h"
#include "json/json_write.h"

namespace norvu {

bool decodeImportReq(std::string_view body, ImportReq& out) {
  static constexpr std::string_view kKeys[] = {"api_url", "username", "password"};
  std::string* const fields[] = {&out.APIURL, &out.Username, &out.Password};
  std::string_view first = firstJSONValue(body);
  if (first.empty()) return false;
  return decodeStringObjectText(first, StringFields{kKeys, fields, 3}, nullptr);
}

std::string_view trimTrailingSlashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return url;
}

std::string loginBody(std::string_view username, std::string_view password) {
  std::string out = "{\"password\":";
  appendJSONString(out, password);
  out += ",\"username\":";
  appendJSONString(out, username);
  out += '}';
  return out;
}

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// A string member sets the field; null and every other type leave it as it was.
void takeString(element v, std::string& field) {
  std::string_view s;
  if (v.get_string().get(s) == simdjson::SUCCESS) field.assign(s);
}

void takeError(element v, std::optional<LoginError>& err) {
  if (v.is_null()) {
    err.reset();  // null clears the record, even one set by an earlier member
    return;
  }
  simdjson::dom::object obj;
  if (v.get_object().get(obj) != simdjson::SUCCESS) return;
  if (!err) err.emplace();
  for (auto member : obj) {
    if (keyFoldEquals(member.key, "message")) takeString(member.value, err->Message);
  }
}

}  // namespace

LoginResp decodeLoginResp(std::string_view body) {
  LoginResp out;
  std::string_view first = firstJSONValue(body);
  if (first.empty()) return out;
  std::string repaired;
  if (repairUtf8(first, repaired)) first = repaired;
  simdjson::dom::parser parser;
  simdjson::dom::object obj;
  if (parser.parse(simdjson::padded_string(first)).get_object().get(obj) != simdjson::SUCCESS) {
    return out;
  }
  for (auto member : obj) {  // in order, so a later duplicate wins
    if (keyFoldEquals(member.key, "token")) {
      takeString(member.value, out.Token);
    } else if (keyFoldEquals(member.key, "error")) {
      takeError(member.value, out.Error);
    }
  }
  return out;
}

}  // namespace norvu
