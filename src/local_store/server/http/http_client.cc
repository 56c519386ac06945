#include "local_store/server/http/http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <optional>

namespace local_store::http {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace wire = boost::beast::http;
using tcp = net::ip::tcp;
// Named, not type-erased: Asio's type-erased executor allocates in functions that may not throw.
using Executor = net::io_context::executor_type;

struct Authority {
  std::string host;
  std::string port = "80";
};

std::optional<Authority> ParseAuthority(const std::string& authority) {
  Authority parsed;
  std::size_t portStart = std::string::npos;
  if (authority.starts_with("[")) {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    parsed.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return std::nullopt;
      portStart = close + 2;
    }
  } else {
    const std::size_t colon = authority.find(':');
    parsed.host = authority.substr(0, colon);
    if (colon != std::string::npos) portStart = colon + 1;
  }
  if (portStart != std::string::npos) parsed.port = authority.substr(portStart);
  if (parsed.host.empty() || parsed.port.empty()) return std::nullopt;
  return parsed;
}

}  // namespace

PostOutcome Post(const std::string& authority, const std::string& path, const std::string& body,
                 const std::string& contentType, PostTimeouts timeouts) {
  using Failure = PostOutcome::Failure;
  const auto parsed = ParseAuthority(authority);
  if (!parsed) return {Failure::cannotConnect};
  net::io_context io;
  beast::error_code error;
  net::ip::basic_resolver<tcp, Executor> resolver(io.get_executor());
  const auto addresses = resolver.resolve(parsed->host, parsed->port, error);
  if (error) return {Failure::cannotConnect};

  net::basic_stream_socket<tcp, Executor> socket(io.get_executor());
  wire::request<wire::string_body> request(wire::verb::post, path, 11);
  request.set(wire::field::host, authority);
  request.set(wire::field::content_type, contentType);
  request.keep_alive(false);
  request.body() = body;
  request.prepare_payload();
  beast::flat_buffer buffer;
  wire::response_parser<wire::string_body> answer;

  // Each wait runs the io_context on this thread for at most its time; what is still pending then
  // is dropped with the socket.
  bool connected = false;
  net::async_connect(socket, addresses,
                     [&](beast::error_code failed, const tcp::endpoint&) { connected = !failed; });
  io.run_for(timeouts.connect);
  if (!connected) return {Failure::cannotConnect};
  PostOutcome outcome{Failure::answer};
  wire::async_write(socket, request, [&](beast::error_code written, std::size_t) {
    if (written) return void(outcome.failure = Failure::sending);
    wire::async_read_header(socket, buffer, answer, [&](beast::error_code read, std::size_t) {
      if (read) return;
      outcome.failure = Failure::none;
      outcome.status = static_cast<int>(answer.get().result_int());
    });
  });
  io.restart();
  io.run_for(timeouts.answer);
  socket.close(error);
  return outcome;
}

}  // namespace local_store::http
