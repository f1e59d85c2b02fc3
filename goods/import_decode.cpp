// Both JSON texts follow the program's common decoding rules (json/json_read.h): only the
// first value counts, keys match without regard to letter case, unknown members are ignored. The
// login answer comes from an outside system and is read leniently: whatever decodes counts, and a
// broken or unexpected answer simply leaves the token empty, which the import reports as a failed
// login.
#include "goods/import_decode.h"

#include <utility>

#include <simdjson.h>

#include "json/json_read.h"
#include "json/json_write.h"

namespace norvu {

namespace {

// The one member that is no text. The text members were decoded (and the value checked) before.
Status decodeHitsOnly(std::string_view first, bool& out) {
  const Error wrongType{.message = "member \"hits_only\" is not a boolean",
                        .kind = ErrorKind::BadInput};
  std::string repaired;
  if (repairUtf8(first, repaired)) first = repaired;
  simdjson::padded_string padded(first);
  simdjson::ondemand::parser parser = makeJSONParser();
  simdjson::ondemand::document doc;
  simdjson::ondemand::object obj;
  if (parser.iterate(padded).get(doc) || doc.get_object().get(obj)) return {};  // null
  static constexpr std::string_view kKey[] = {"hits_only"};
  std::string key;
  for (auto member : obj) {
    simdjson::ondemand::field field;
    if (std::move(member).get(field) || !readJSONKey(field, key)) return wrongType;
    if (wantedKeyIndex(key, kKey, 1) != 0) continue;
    simdjson::ondemand::value v = field.value();
    simdjson::ondemand::json_type type;
    if (v.type().get(type)) return wrongType;
    if (type == simdjson::ondemand::json_type::null) continue;
    bool b = false;
    if (type != simdjson::ondemand::json_type::boolean || v.get_bool().get(b)) return wrongType;
    out = b;
  }
  return {};
}

// The status member of one record line; "" when the line is no record.
std::string statusOf(std::string_view line) {
  static constexpr std::string_view kKey[] = {"status"};
  std::string status;
  std::string* fields[] = {&status};
  std::string repaired;
  if (repairUtf8(line, repaired)) line = repaired;
  // Records hold only text members, so the common string-record reader decodes them whole.
  if (!decodeStringObjectText(line, StringFields{kKey, fields, 1}).ok()) return "";
  return status;
}

}  // namespace

bool isHitLine(std::string_view line) { return statusOf(line) == "hit"; }

Result<ImportReq> decodeImportReq(std::string_view body) {
  static constexpr std::string_view kKeys[] = {"api_url", "username", "password"};
  ImportReq out;
  std::string* const fields[] = {&out.APIURL, &out.Username, &out.Password};
  std::string_view first = firstJSONValue(body);
  if (first.empty()) return Error{.message = "no JSON value", .kind = ErrorKind::BadInput};
  if (Status s = decodeStringObjectText(first, StringFields{kKeys, fields, 3}); !s.ok())
    return Error{.message = s.error().message, .kind = ErrorKind::BadInput};
  if (Status s = decodeHitsOnly(first, out.HitsOnly); !s.ok()) return s.error();
  return out;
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

namespace od = simdjson::ondemand;

// A string member sets the field; null and every other type leave it as it was.
void takeString(od::value v, std::string& field) {
  od::json_type t;
  std::string s;
  if (!v.type().get(t) && t == od::json_type::string && readJSONString(v, s)) field = std::move(s);
}

void takeError(od::value v, std::optional<LoginError>& err) {
  od::json_type t;
  if (v.type().get(t)) return;
  if (t == od::json_type::null) {
    err.reset();  // null clears the record, even one set by an earlier member
    return;
  }
  od::object obj;
  if (t != od::json_type::object || v.get_object().get(obj)) return;
  if (!err) err.emplace();
  static constexpr std::string_view kKeys[] = {"message"};
  std::string key;
  for (auto member : obj) {
    od::field field;
    if (std::move(member).get(field) || !readJSONKey(field, key)) return;
    if (wantedKeyIndex(key, kKeys, 1) == 0) takeString(field.value(), err->Message);
  }
}

}  // namespace

LoginResp decodeLoginResp(std::string_view body) {
  LoginResp out;
  std::string_view first = firstJSONValue(body);
  if (first.empty()) return out;
  std::string repaired;
  if (repairUtf8(first, repaired)) first = repaired;
  simdjson::padded_string padded(first);
  od::parser parser = makeJSONParser();
  od::document doc;
  od::value whole;
  // The whole answer must be sound before any member of it counts: checked first, then read.
  if (parser.iterate(padded).get(doc) || doc.get_value().get(whole) ||
      !checkJSONValue(whole, 0).ok()) {
    return out;
  }
  doc.rewind();
  od::object obj;
  if (doc.get_object().get(obj)) return out;
  static constexpr std::string_view kKeys[] = {"token", "error"};
  std::string key;
  for (auto member : obj) {  // in order, so a later duplicate wins
    od::field field;
    if (std::move(member).get(field) || !readJSONKey(field, key)) return out;
    switch (wantedKeyIndex(key, kKeys, 2)) {
      case 0:
        takeString(field.value(), out.Token);
        break;
      case 1:
        takeError(field.value(), out.Error);
        break;
      default:
        break;
    }
  }
  return out;
}

ImportCounts decodeImportCounts(std::string_view body) {
  ImportCounts out;
  std::string_view first = firstJSONValue(body);
  if (first.empty()) return out;
  simdjson::padded_string padded(first);
  od::parser parser = makeJSONParser();
  od::document doc;
  od::object obj;
  if (parser.iterate(padded).get(doc) || doc.get_object().get(obj)) return out;
  static constexpr std::string_view kKeys[] = {"loaded", "skipped", "errored"};
  std::optional<int64_t>* const fields[] = {&out.Loaded, &out.Skipped, &out.Errored};
  std::string key;
  for (auto member : obj) {
    od::field field;
    if (std::move(member).get(field) || !readJSONKey(field, key)) return out;
    const int i = wantedKeyIndex(key, kKeys, 3);
    int64_t n = 0;
    if (i >= 0 && !field.value().get_int64().get(n)) *fields[i] = n;
  }
  return out;
}

}  // namespace norvu
