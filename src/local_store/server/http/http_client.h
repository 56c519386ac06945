#pragma once

// One HTTP POST from the store to a webhook, with bounded waits: for the connection, then for
// the answer's status line and headers (its body is not read).

#include <chrono>
#include <string>

namespace local_store::http {

struct PostOutcome {
  enum class Failure {
    none,
    cannotConnect,  // no address, refused, or no connection within the connect timeout
    sending,        // the connection broke while the request was written
    answer,         // no complete answer before the timeout, or the connection closed first
  };
  Failure failure = Failure::none;
  int status = 0;  // the answer's, when there was one
};

struct PostTimeouts {
  std::chrono::milliseconds connect{2000};
  std::chrono::milliseconds answer{5000};  // for sending the request and reading the answer
};

// POSTs `body` as `contentType` to `path` at `authority` ("host", "host:port", "[::1]:port").
PostOutcome Post(const std::string& authority, const std::string& path, const std::string& body,
                 const std::string& contentType, PostTimeouts timeouts = {});

}  // namespace local_store::http
