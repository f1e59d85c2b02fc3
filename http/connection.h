// One HTTP/1.1 connection of the local server, served on its own thread.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "http/http.h"
#include "http/server.h"

namespace norvu {

// Reads requests from `sock` and answers each through `root` until the client closes, a reply
// requires closing, or a handler fails (logged through `log`). Blocking.
void serveConnection(boost::asio::ip::tcp::socket sock, const Handler& root, const LogFn& log);

// "127.0.0.1:8765", "[::1]:8765".
std::string endpointText(const boost::asio::ip::tcp::endpoint& ep);

}  // namespace norvu
