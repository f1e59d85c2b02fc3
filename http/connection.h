// One HTTP/1.1 connection of the local server, served on its own thread.
#pragma once

#include <functional>

#include <boost/asio/ip/tcp.hpp>

#include "http/http.h"
#include "http/server.h"

namespace norvu {

// Reads requests from `sock` and answers each through `root` until the client closes, a reply
// requires closing, or a handler fails (logged through `log`). Blocking. Each request passes
// `screen` first. `waiting` (when set) is told true when the connection begins to wait for a
// request and false when its head has come (or the wait failed), always before the socket closes.
void serveConnection(boost::asio::ip::tcp::socket sock, const Handler& root, const LogFn& log,
                     const RequestScreen& screen = {},
                     const std::function<void(bool)>& waiting = {});

// "127.0.0.1:8765", "[::1]:8765".
std::string endpointText(const boost::asio::ip::tcp::endpoint& ep);

}  // namespace norvu
