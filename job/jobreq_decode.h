// Decoding the body of a job start request into a JobReq. Only the first JSON value of the body
// counts (whatever follows is ignored); it must be an object or null.
#pragma once

#include <string_view>

#include "base/error.h"
#include "job/job.h"

namespace norvu {

// The request the body holds, starting from a fresh JobReq. Keys match exactly first, otherwise
// without regard to letter case; a later duplicate wins; a null member leaves its field as it was;
// unknown keys are ignored; texts are taken untrimmed, invalid UTF-8 and \u escapes of lone
// surrogates in them as U+FFFD. A format error, kind BadInput, with the reason (for a developer:
// the console shows its own text) for bad syntax, an empty body, a value that is neither object nor
// null, a member of the wrong JSON type, or a number for concurrency/delay_ms with a fraction, an
// exponent or outside int32.
Result<JobReq> decodeJobReq(std::string_view body);

}  // namespace norvu
