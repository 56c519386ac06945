#pragma once

// A plain HTTP/1.1 client on a blocking socket, for the tests that talk to the store's server:
// one request per connection, its answer read until the server closes it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace local_store::testing {

struct LoopbackAnswer {
  int status = 0;    // 0: no answer
  std::string body;  // as sent: a chunked body keeps its framing
};

// `onBody` sees the body's bytes as they arrive; a receive waits at most 30 s.
inline LoopbackAnswer LoopbackRequest(
    int port, const std::string& method, const std::string& target,
    const std::vector<std::pair<std::string, std::string>>& headers = {},
    const std::string& body = {}, const std::function<void(std::string_view)>& onBody = {}) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  if (socket < 0) return {};
  timeval wait{30, 0};
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  LoopbackAnswer answer;
  if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
    if (!body.empty()) text += "Content-Type: application/json\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    text += body;
    bool sent = true;
    for (std::size_t at = 0; sent && at < text.size();) {
      const ssize_t n = send(socket, text.data() + at, text.size() - at, MSG_NOSIGNAL);
      sent = n > 0;
      at += sent ? static_cast<std::size_t>(n) : 0;
    }
    std::string received;
    std::size_t bodyStart = std::string::npos;
    char buffer[4096];
    for (ssize_t n; sent && (n = recv(socket, buffer, sizeof buffer, 0)) > 0;) {
      received.append(buffer, static_cast<std::size_t>(n));
      if (bodyStart == std::string::npos) {
        const std::size_t end = received.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        bodyStart = end + 4;
        // "HTTP/1.1 200 OK"
        answer.status = std::atoi(received.c_str() + received.find(' ') + 1);
        if (onBody && received.size() > bodyStart)
          onBody(std::string_view(received).substr(bodyStart));
      } else if (onBody) {
        onBody(std::string_view(buffer, static_cast<std::size_t>(n)));
      }
    }
    if (bodyStart != std::string::npos) answer.body = received.substr(bodyStart);
  }
  close(socket);
  return answer;
}

}  // namespace local_store::testing
