// The serving loop both fakes share: listen, announce the URL on the first stdout line (the tests
// and scripts/demo wait for it), then serve until the listener fails.
#pragma once

#include <iostream>
#include <string>

#include "http/server.h"

namespace norvu::fake {

// Returns the process's exit status (1: the listen or serving failed).
inline int serveFake(const std::string& name, const std::string& addr, Handler handler) {
  auto listener = Listener::listen(addr);
  if (!listener) {
    std::cerr << name << ": listen " << addr << ": " << listener.error().message << "\n";
    return 1;
  }
  std::cout << name << " listening on http://" << (*listener)->boundAddress() << std::endl;
  const Error err = (*listener)->serve(std::move(handler), [](const std::string& line) {
    // Dropped connections are the fakes' own doing; everything else is worth seeing.
    if (line.find("dropped on purpose") == std::string::npos) std::cerr << line << "\n";
  });
  std::cerr << name << ": serve: " << err.message << "\n";
  return 1;
}

}  // namespace norvu::fake
