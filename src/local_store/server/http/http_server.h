#pragma once

// The store's HTTP server: listens on loopback and answers each request on one of a few threads
// of its own, so that a handler that waits on the store's locks never holds up the others. One
// request per connection; bounded requests and timed reads and writes, so that no client keeps
// a thread or close() waiting for long.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "local_store/server/http/http_message.h"

namespace local_store::http {

struct ServerLimits {
  int threads = 4;
  std::size_t maxBodyBytes = 64 * 1024;  // a larger body is refused (413) before it is read
  std::size_t maxHeaderBytes = 16 * 1024;
  std::chrono::seconds timeout{5};  // for reading a request and for each write of an answer
};

class Server {
 public:
  explicit Server(ServerLimits limits = {});
  // Closes.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Routes, added before listen(): a request is answered by the first route of its method whose
  // pattern (an ECMAScript regular expression) matches its whole path; none: 404.
  void get(const std::string& pattern, Handler handler);
  void post(const std::string& pattern, Handler handler);
  void put(const std::string& pattern, Handler handler);

  // Listens on `address` at `port` (0: a free one) and starts the threads; gives the port, or
  // none when it cannot listen.
  std::optional<int> listen(const std::string& address, int port);

  // Stops listening, answers the requests already read (streams end at their provider's next
  // turn), drops those still being read, and joins the threads. Later calls do nothing.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace local_store::http
