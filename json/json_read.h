// Reading JSON the way every reader of the program must: the products file, the lookup answers,
// the job and import requests and the login answer all decode with the same rules.
//  - Object keys match a wanted key exactly first, otherwise without regard to letter case.
//  - A later duplicate member wins; a null member leaves its field as it was; unknown keys are
//    ignored; a top-level null decodes to an empty record.
//  - A wanted key whose value has the wrong JSON type fails the whole value.
//  - Bytes that are not valid UTF-8 inside strings do not fail: each becomes U+FFFD. (simdjson
//    rejects such input, so texts are repaired before parsing.)
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "base/error.h"

namespace norvu {

// Copies `in` to `out` with every byte that is not part of a valid UTF-8 sequence replaced by
// U+FFFD (EF BF BD). Returns false, leaving `out` untouched, when `in` was valid already.
bool repairUtf8(std::string_view in, std::string& out);

// The deepest nesting of objects and arrays any reader accepts.
inline constexpr int kMaxJSONNesting = 10000;

// Checks the syntax of a value nobody wants, all the way down, so that a fault anywhere in it
// still fails the value around it; `depth` is how many objects and arrays enclose it. Nesting
// past kMaxJSONNesting fails with "exceeded max depth". The error says what is wrong.
Status checkJSONValue(simdjson::ondemand::value value, int depth);

// A parser whose own depth bookkeeping (kept by simdjson's checked builds) has room for every
// value the framer lets through.
simdjson::ondemand::parser makeJSONParser();

// Finds where the first JSON value in `text` ends (leading white space skipped). Follows the
// grammar of objects, arrays and strings far enough to stop at the first byte that cannot belong
// to the value (a raw control byte in a string, a value where a comma must come, ...), so a
// reader never waits for the end of a value that can no longer be one. Literals and numbers are
// only delimited here; the parser checks them. A literal ends after its word ("nullx" starts
// with null). Nesting deeper than kMaxJSONNesting is TooDeep, which is as final as Bad.
enum class JSONFrame { Complete, Incomplete, Bad, TooDeep };
JSONFrame frameJSONValue(std::string_view text, std::string_view& value);

// The first value's text, or "" when there is no complete, well-framed one. Lets "only the
// first value counts, anything after it is ignored" hold even when what follows is garbage.
std::string_view firstJSONValue(std::string_view text);

// A JSON number literal: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?. `integral` (when
// given) tells whether it had neither fraction nor exponent.
bool scanJSONNumber(std::string_view s, bool* integral = nullptr);

// Decodes a string value (appending to `out`) or a member's key (replacing `out`), a \u escape of
// a lone surrogate as U+FFFD; false when it is not a well-formed string.
bool readJSONString(simdjson::ondemand::value& v, std::string& out);
bool readJSONKey(simdjson::ondemand::field& field, std::string& out);

// Index of the wanted key that `key` selects: an exact match first, otherwise the first one that
// matches without regard to case (keyFoldEquals); -1 when none does.
int wantedKeyIndex(std::string_view key, const std::string_view* wanted, size_t count);

// True when the key matches the wanted key without regard to letter case (ASCII letters, plus
// the two non-ASCII letters that fold onto ASCII ones: U+017F onto s, U+212A onto k).
bool keyFoldEquals(std::string_view key, std::string_view wanted);

// A record whose wanted members are all strings: keys[i] fills *fields[i].
struct StringFields {
  const std::string_view* keys;
  std::string* const* fields;
  size_t count;
};

// Decodes one parsed value (object or null) into the fields with the rules above. The error is a
// short description of the fault ("syntax error", "member \"x\" is not a string", ...).
Status decodeStringObject(simdjson::ondemand::value value, const StringFields& f);

// Decodes a whole text that must hold exactly one JSON value (object or null) with only white
// space around it; invalid UTF-8 is repaired first.
Status decodeStringObjectText(std::string_view text, const StringFields& f);

}  // namespace norvu
