// fake-goods: the goods archive system, faked for tests and the demo (behaviour in
// fake_goods_service.h). The first line on standard output is
// "fake-goods listening on http://ADDR", so a parent process can learn the port it got.
//
//   fake-goods [-addr 127.0.0.1:0] [-users admin:admin123,bob:pw]
//              [-login
//              403-with-token|no-token|error-message|error-no-message|token-and-error|html|slow:<ms>]
//              [-upload 422|html|drop|slow:<ms>]
#include <cstdlib>
#include <iostream>
#include <string>

#include "tools/fake_goods_service.h"
#include "tools/fake_serve.h"

namespace {

using norvu::fake::GoodsOptions;

[[noreturn]] void usage(const std::string& why) {
  if (!why.empty()) std::cerr << "fake-goods: " << why << "\n";
  std::cerr
      << "usage: fake-goods [-addr HOST:PORT] [-users NAME:PASS,...] "
         "[-login "
         "403-with-token|no-token|error-message|error-no-message|token-and-error|html|slow:MS] "
         "[-upload 422|html|drop|slow:MS]\n";
  std::exit(2);
}

// "-name value", "-name=value", one or two dashes.
void parseFlags(int argc, char** argv, std::string& addr, GoodsOptions& o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--", 0) == 0) arg.erase(0, 1);
    if (arg.size() < 2 || arg[0] != '-') usage("unexpected argument " + arg);
    std::string name = arg.substr(1), value;
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    } else if (name == "h" || name == "help") {
      usage("");
    } else if (++i < argc) {
      value = argv[i];
    } else {
      usage("flag -" + name + " needs a value");
    }
    if (name == "addr") {
      addr = value;
    } else if (name == "users") {
      if (!norvu::fake::parseUsers(value, o.users)) usage("-users wants NAME:PASS,...");
    } else if (name == "login") {
      if (!norvu::fake::parseMode(value,
                                  {"403-with-token", "no-token", "error-message",
                                   "error-no-message", "token-and-error", "html"},
                                  o.loginMode, o.loginSlowMs)) {
        usage("unknown -login mode " + value);
      }
    } else if (name == "upload") {
      if (!norvu::fake::parseMode(value, {"422", "html", "drop"}, o.uploadMode, o.uploadSlowMs)) {
        usage("unknown -upload mode " + value);
      }
    } else {
      usage("unknown flag -" + name);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string addr = "127.0.0.1:0";
  GoodsOptions opt;
  parseFlags(argc, argv, addr, opt);

  norvu::fake::FakeGoods fake(std::move(opt));
  return norvu::fake::serveFake("fake-goods", addr, fake.handler());
}
