#pragma once

// The store's server side (see signed_payloads.h). This file: the App Store Server API on
// loopback, answered by a thread pool of its own from the store, so that it answers while the
// script thread that owns the store is busy.

#include <cstdint>
#include <memory>
#include <string>

namespace local_store {

class LocalStore;

class ServerApi {
 public:
  // Listens on 127.0.0.1 at `port` (0: a free port); throws std::runtime_error when it cannot.
  static std::shared_ptr<ServerApi> start(LocalStore& store, int port);

  ~ServerApi();
  ServerApi(const ServerApi&) = delete;
  ServerApi& operator=(const ServerApi&) = delete;

  int port() const { return port_; }
  // The Transaction Manager page's address, with the secret its requests carry.
  std::string managerURL() const;
  // Stops listening once the requests in progress are answered; later calls do nothing.
  void close();

 private:
  struct State;
  explicit ServerApi(std::unique_ptr<State> state, int port);
  std::unique_ptr<State> state_;
  int port_;
};

}  // namespace local_store
