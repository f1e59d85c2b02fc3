// The central library's answer on arbitrary bodies: taking the JSON text out of the XML element,
// decoding it and classifying it. The service is outside our control, so anything may come back.
//  - The element's text must be what the answer pattern selects: from the end of the first
//    opening tag to the last closing tag after it (checked against a plain search, which also
//    treats bytes that are not UTF-8 like any other byte, as the service's bodies may hold them).
//  - A failed decoding quotes the start of the whole body in the agreed form.
//  - A record is a hit exactly when retcode is "1", and a hit's product fields carry no
//    surrounding white space; the other outcomes carry none of them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/unicode_text.h"
#include "lookup/central_library.h"
#include "records/product.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "lookup_answer_fuzz: %s\n", what);
  std::abort();
}

// The element text by plain search; npos-start when there is no element.
std::string_view elementText(std::string_view body, bool& found) {
  found = false;
  const size_t open = body.find("<string");
  if (open == std::string_view::npos) return body;
  const size_t gt = body.find('>', open + 7);
  if (gt == std::string_view::npos) return body;
  const size_t close = body.rfind("</string>");
  if (close == std::string_view::npos || close < gt + 1) return body;
  found = true;
  return body.substr(gt + 1, close - gt - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  bool found = false;
  const std::string_view want = elementText(body, found);
  const std::string_view got = norvu::answerJSONText(body);
  check(got.data() == want.data() && got.size() == want.size(),
        "the element text is not the span from the first opening tag to the last closing tag");

  norvu::Result<norvu::RawResp> raw = norvu::decodeAnswer(body);
  if (!raw) {
    const std::string& msg = raw.error().message;
    const std::string tail = " (body=" + std::string(norvu::firstChars(body, 120)) + ")";
    check(msg.rfind("parse: ", 0) == 0, "a decoding error does not start with \"parse: \"");
    check(
        msg.size() >= tail.size() && msg.compare(msg.size() - tail.size(), tail.size(), tail) == 0,
        "a decoding error does not quote the first 120 characters of the body");
    return 0;
  }
  const norvu::Product p =
      norvu::productFromAnswer(*raw, "6901028941068", "2025-01-31T14:05:09+08:00");
  check(p.Barcode == "6901028941068" && p.RetMsg == raw->RetMsg, "barcode or message not as asked");
  const std::string* fields[] = {&p.Name,         &p.Spec,    &p.Unit,    &p.Area,
                                 &p.Manufacturer, &p.License, &p.InPrice, &p.SellPrice};
  if (raw->RetCode == "1") {
    check(p.Status == "hit", "retcode 1 is not a hit");
    for (const std::string* f : fields)
      check(norvu::trimUnicodeSpace(*f).size() == f->size(),
            "a hit's field keeps surrounding space");
  } else {
    check(p.Status == "miss" || p.Status == "invalid",
          "an answer without retcode 1 is neither miss nor invalid");
    for (const std::string* f : fields)
      check(f->empty(), "a miss or invalid record carries product fields");
  }
  return 0;
}
