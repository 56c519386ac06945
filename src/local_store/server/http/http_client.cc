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
  tcp::resolver resolver(io);
  const auto addresses = resolver.resolve(parsed->host, parsed->port, error);
  if (error) return {Failure::cannotConnect};

  beast::tcp_stream stream(io);
  wire::request<wire::string_body> request(wire::verb::post, path, 11);
  request.set(wire::field::host, authority);
  request.set(wire::field::content_type, contentType);
  request.keep_alive(false);
  request.body() = body;
  request.prepare_payload();
  beast::flat_buffer buffer;
  wire::response_parser<wire::string_body> answer;

  PostOutcome outcome;
  // Each step starts the next: the io_context runs on this thread until the last one returns.
  stream.expires_after(timeouts.connect);
  stream.async_connect(addresses, [&](beast::error_code connected, const tcp::endpoint&) {
    if (connected) return void(outcome.failure = Failure::cannotConnect);
    stream.expires_after(timeouts.answer);
    wire::async_write(stream, request, [&](beast::error_code written, std::size_t) {
      if (written) return void(outcome.failure = Failure::sending);
      wire::async_read_header(stream, buffer, answer, [&](beast::error_code read, std::size_t) {
        if (read) return void(outcome.failure = Failure::answer);
        outcome.status = static_cast<int>(answer.get().result_int());
      });
    });
  });
  io.run();
  stream.socket().close(error);
  return outcome;
}

}  // namespace local_store::http
