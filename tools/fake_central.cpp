// fake-central: the central library's lookup service, faked for tests, benchmarks and the demo
// (behaviour in fake_central_service.h). The first line on standard output is
// "fake-central listening on http://ADDR", so a parent process can learn the port it got.
//
//   fake-central [-addr 127.0.0.1:0] [-latency-ms N] [-error-rate F] [-garbage-rate F]
//                [-drop-rate F] [-rate-limit N] [-retry-after N] [-hit-rate F] [-seed N]
//                [-script FILE] [-catalogue hash|companies]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/fake_central_service.h"
#include "tools/fake_serve.h"

namespace {

using norvu::fake::Options;

// Prints the reason, if there is one, then the synopsis, and ends the process with status 2.
// Callers rely on it never returning: they go on to use the parsed value with no error path of
// their own. An empty reason, as -h passes, leaves out the first line but still exits with 2.
[[noreturn]] void usage(const std::string& why) {
  if (!why.empty()) std::cerr << "fake-central: " << why << "\n";
  std::cerr << "usage: fake-central [-addr HOST:PORT] [-latency-ms N] [-error-rate F] "
               "[-garbage-rate F] [-drop-rate F] [-rate-limit N] [-retry-after SECONDS] "
               "[-hit-rate F] [-seed N] "
               "[-script FILE] [-catalogue hash|companies] [-clock-offset SECONDS]\n"
               "  -catalogue companies: hits numbered from the start of the blocks companies use "
               "(seeded by -seed)\n"
               "  -clock-offset: the Date header runs this many seconds ahead (negative: behind)\n";
  std::exit(2);
}

double fraction(const std::string& name, const std::string& v) {
  char* end = nullptr;
  const double d = std::strtod(v.c_str(), &end);
  // The empty text needs its own test: strtod then stops at the terminator, which looks like a
  // complete parse. Trailing characters are refused too, so "0.5x" stops at the x.
  if (v.empty() || *end != '\0' || d < 0 || d > 1) usage(name + " wants a fraction 0..1");
  return d;
}

// Reads base 10 whatever the prefix, so "010" is ten. Negative numbers end in usage(), so a flag
// that allows them can't use this.
long long integer(const std::string& name, const std::string& v) {
  char* end = nullptr;
  const long long n = std::strtoll(v.c_str(), &end, 10);
  if (v.empty() || *end != '\0' || n < 0) usage(name + " wants a whole number");
  return n;
}

// "-name value", "-name=value", one or two dashes.
void parseFlags(int argc, char** argv, std::string& addr, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Drops one dash, so "--seed" and "-seed" share the path below; a lone "--" shrinks to "-" and
    // is refused as too short.
    if (arg.rfind("--", 0) == 0) arg.erase(0, 1);
    if (arg.size() < 2 || arg[0] != '-') usage("unexpected argument " + arg);
    std::string name = arg.substr(1), value;
    // Splits at the first '=' only: "-script=a=b" gives the name script and the value "a=b".
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    } else if (name == "h" || name == "help") {
      usage("");
    } else if (++i < argc) {
      // The condition has already stepped i onto the value, so the loop moves on to the next flag.
      // The value may start with a dash, as in "-clock-offset -30".
      value = argv[i];
    } else {
      usage("flag -" + name + " needs a value");
    }
    if (name == "addr")
      addr = value;
    else if (name == "latency-ms")
      o.latencyMs = static_cast<int>(integer(name, value));
    else if (name == "error-rate")
      o.errorRate = fraction(name, value);
    else if (name == "garbage-rate")
      o.garbageRate = fraction(name, value);
    else if (name == "drop-rate")
      o.dropRate = fraction(name, value);
    else if (name == "rate-limit")
      o.rateLimit = static_cast<int>(integer(name, value));
    else if (name == "retry-after")
      o.retryAfter = static_cast<int>(integer(name, value));
    else if (name == "hit-rate")
      o.hitRate = fraction(name, value);
    else if (name == "clock-offset") {
      // Parsed here because integer() refuses the negative offsets that put the clock behind.
      char* end = nullptr;
      o.clockOffsetS = std::strtoll(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0') usage(name + " wants a whole number of seconds");
    } else if (name == "seed")
      o.seed = static_cast<uint64_t>(integer(name, value));
    else if (name == "catalogue") {
      if (value != "hash" && value != "companies") usage("-catalogue wants hash or companies");
      o.companies = value == "companies";
    } else if (name == "script") {
      // Binary mode keeps the bytes as they are; parseScript strips a trailing carriage return
      // itself.
      std::ifstream in(value, std::ios::binary);
      if (!in) usage("cannot read script " + value);
      std::stringstream text;
      text << in.rdbuf();
      auto script = norvu::fake::parseScript(text.str());
      if (!script) usage(script.error().message);
      o.script = std::move(*script);
    } else {
      usage("unknown flag -" + name);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string addr = "127.0.0.1:0";
  Options opt;
  parseFlags(argc, argv, addr, opt);

  // The handler holds a pointer to this object, so it must outlive the serving call below.
  norvu::fake::FakeCentral fake(std::move(opt));
  return norvu::fake::serveFake("fake-central", addr, fake.handler());
}
