// The cancellation signal of a job: made by start(), fired by stop(), observed by the run, the
// workers and every lookup request. std::stop_source fires once and stays fired.
#pragma once

#include <stop_token>

namespace norvu {

using CancelSource = std::stop_source;
using CancelToken = std::stop_token;

}  // namespace norvu
