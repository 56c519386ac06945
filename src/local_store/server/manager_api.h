#pragma once

// The Transaction Manager: a web page over the live store, served beside the App Store Server
// API by the same loopback server. `/` is the page itself (no store data); every request under
// /manager/ carries the server's secret as its `secret` query parameter, or it is refused.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace local_store::http {
class Server;
}

namespace local_store {

class LocalStore;

class ManagerApi {
 public:
  // Adds the page's routes to `http`, with a new random secret.
  ManagerApi(http::Server& http, LocalStore& store);
  ManagerApi(const ManagerApi&) = delete;
  ManagerApi& operator=(const ManagerApi&) = delete;

  // 64 hex digits, from OpenSSL's random generator.
  const std::string& secret() const { return secret_; }
  // The page's address at `origin` ("http://127.0.0.1:port"), with the secret in its fragment.
  std::string url(const std::string& origin) const { return origin + "/#" + secret_; }
  // Ends the event streams, so that the server's threads are free to stop.
  void close();

 private:
  struct Streams {
    std::mutex mutex;
    std::condition_variable changed;  // an action was made, or the server closes
    std::uint64_t actions = 0;
    int open = 0;  // streams being answered
    bool closed = false;
  };
  std::string secret_;
  std::shared_ptr<Streams> streams_;
};

}  // namespace local_store
