#include "local_store/server/http/http_server.h"

#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

#include "foundation/log.h"
#include "tasks/thread_pool.h"

namespace local_store::http {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace wire = boost::beast::http;
using tcp = net::ip::tcp;
// Every I/O object names its strand's type: Asio's type-erased executor allocates in functions
// that may not throw, so running out of memory there would end the process. Beast's timed stream
// keeps such a timer inside, so the connection times its steps with a timer of its own.
using Executor = net::strand<net::io_context::executor_type>;
using Socket = net::basic_stream_socket<tcp, Executor>;
using Acceptor = net::basic_socket_acceptor<tcp, Executor>;
using Timer = net::basic_waitable_timer<std::chrono::steady_clock,
                                        net::wait_traits<std::chrono::steady_clock>, Executor>;

// Strands made while memory is plenty, one for each connection at a time: Asio 1.74 destroys a
// strand half made when the allocation of its shared state fails, so connections take theirs from
// here, and only those beyond it make their own.
class StrandPool {
 public:
  StrandPool(net::io_context& io, std::size_t count) {
    free_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) free_.push_back(net::make_strand(io));
  }
  std::optional<Executor> take() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) return std::nullopt;
    Executor strand = free_.back();
    free_.pop_back();
    return strand;
  }
  // Within the capacity reserved: allocates nothing.
  void give(const Executor& strand) noexcept {
    std::lock_guard lock(mutex_);
    free_.push_back(strand);
  }

 private:
  std::mutex mutex_;
  std::vector<Executor> free_;
};

struct Route {
  std::string method;
  std::regex pattern;
  Handler handler;
};

// What every connection reads of its server: fixed once the server listens.
struct ServerRoutes {
  ServerLimits limits;
  std::vector<Route> routes;

  // Runs the route of `request` into `response`; none: 404.
  void dispatch(Request& request, Response& response) const {
    for (const auto& route : routes) {
      std::smatch match;
      if (route.method != request.method || !std::regex_match(request.path, match, route.pattern))
        continue;
      for (const auto& group : match) request.matches.push_back(group.str());
      return route.handler(request, response);
    }
    response.status = 404;
  }
};

// One client's connection: one request read, answered, then closed. Its steps run one at a time
// on its own strand; each holds it alive, and it ends when the last one returns.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(const ServerRoutes& server, Socket socket, StrandPool* pool)
      : server_(server), pool_(pool), stream_(std::move(socket)), timer_(stream_.get_executor()) {}

  ~Connection() {
    if (pool_) pool_->give(stream_.get_executor());
    if (response_.streamEnded) {
      try {
        response_.streamEnded();
      } catch (...) {
        foundation::LogWithoutAllocating("the end of an HTTP stream failed");
      }
    }
  }

  void start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read(); });
  }

  // A request still being read is dropped; one read is answered, and a stream ends at its
  // provider's next turn.
  void stop() {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      self->stopping_ = true;
      if (self->reading_) self->stream_.cancel();
    });
  }

 private:
  void read() {
    parser_.emplace();
    parser_->body_limit(server_.limits.maxBodyBytes);
    parser_->header_limit(static_cast<std::uint32_t>(server_.limits.maxHeaderBytes));
    armTimer();
    reading_ = true;
    wire::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&Connection::onRead, shared_from_this()));
  }

  // Closes the connection unless the step that follows is done within the timeout. The wait
  // does not keep the connection: one whose step failed ends at once.
  void armTimer() {
    timer_.expires_after(server_.limits.timeout);
    timer_.async_wait([weak = weak_from_this()](beast::error_code error) {
      const auto self = weak.lock();
      if (error || !self || self->timer_.expiry() > Timer::clock_type::now()) return;
      self->stream_.close(error);
    });
  }

  void onRead(beast::error_code error, std::size_t) {
    timer_.cancel();
    reading_ = false;
    if (error == wire::error::body_limit) return answerStatus(413);
    if (error == wire::error::header_limit) return answerStatus(431);
    // Gone, timed out or stopped: no one to answer.
    if (error == wire::error::end_of_stream || error == wire::error::partial_message ||
        error == net::error::operation_aborted)
      return;
    if (error && error.category() == wire::make_error_code(wire::error::bad_target).category())
      return answerStatus(400);
    if (error) return;
    bool failed = false;
    try {
      Request request = requestOf(parser_->release());
      server_.dispatch(request, response_);
    } catch (...) {
      failed = true;
    }
    if (failed) return answerStatus(500);
    answer();
  }

  static Request requestOf(wire::request<wire::string_body> message) {
    Request request;
    request.method = std::string(message.method_string());
    const std::string_view target(message.target().data(), message.target().size());
    const std::size_t question = target.find('?');
    request.path = DecodeURLComponent(target.substr(0, question), false);
    if (question != std::string_view::npos)
      request.params = ParseQuery(target.substr(question + 1));
    for (const auto& field : message)
      request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    request.body = std::move(message.body());
    return request;
  }

  void answerStatus(int status) {
    response_ = Response();
    response_.status = status;
    answer();
  }

  // Sends response_; a failure to build the answer (memory ran out) drops the connection.
  void answer() {
    try {
      message_.result(static_cast<unsigned>(response_.status));
      message_.version(11);
      message_.keep_alive(false);
      for (const auto& [name, value] : response_.headers) message_.insert(name, value);
      if (!response_.contentType.empty())
        message_.set(wire::field::content_type, response_.contentType);
      armTimer();
      if (response_.stream) {
        message_.chunked(true);
        head_.emplace(message_);
        wire::async_write_header(
            stream_, *head_,
            beast::bind_front_handler(&Connection::onHeadWritten, shared_from_this()));
      } else {
        message_.body() = std::move(response_.body);
        message_.prepare_payload();
        wire::async_write(stream_, message_,
                          beast::bind_front_handler(&Connection::onWritten, shared_from_this()));
      }
    } catch (const std::exception& error) {
      foundation::LogWithoutAllocating("an HTTP answer was dropped: ", error.what());
    }
  }

  void onWritten(beast::error_code error, std::size_t) {
    timer_.cancel();
    if (!error) stream_.shutdown(Socket::shutdown_send, error);
  }

  void onHeadWritten(beast::error_code error, std::size_t) {
    timer_.cancel();
    if (!error) nextTurn();
  }

  void nextTurn() {
    net::post(stream_.get_executor(), [self = shared_from_this()] { self->provide(); });
  }

  // One turn of the stream's provider, and the chunk it wrote.
  void provide() {
    StreamSink sink;
    bool more = true;
    if (!stopping_) {
      try {
        more = response_.stream(sink);
      } catch (const std::exception& error) {
        foundation::LogWithoutAllocating("an HTTP stream failed: ", error.what());
        more = false;
      }
    }
    if (!more) return;  // cut off, not ended: the client sees the stream break
    ending_ = stopping_ || sink.ended();
    chunk_ = sink.takeWritten();
    armTimer();
    if (!chunk_.empty())
      net::async_write(stream_, wire::make_chunk(net::buffer(chunk_)),
                       beast::bind_front_handler(&Connection::onChunkWritten, shared_from_this()));
    else if (ending_)
      writeLastChunk();
    else
      nextTurn();
  }

  void onChunkWritten(beast::error_code error, std::size_t) {
    timer_.cancel();
    if (error) return;
    if (ending_) return writeLastChunk();
    nextTurn();
  }

  void writeLastChunk() {
    net::async_write(stream_, wire::make_chunk_last(),
                     beast::bind_front_handler(&Connection::onWritten, shared_from_this()));
  }

  const ServerRoutes& server_;
  StrandPool* pool_;  // where its strand goes back, if it came from there
  Socket stream_;
  Timer timer_;
  beast::flat_buffer buffer_;
  std::optional<wire::request_parser<wire::string_body>> parser_;
  Response response_;
  wire::response<wire::string_body> message_;
  std::optional<wire::response_serializer<wire::string_body>> head_;
  std::string chunk_;  // being written
  bool reading_ = false;
  bool stopping_ = false;
  bool ending_ = false;
};

}  // namespace

// Connections at once with a strand of the pool: far more than a test's clients.
constexpr std::size_t kPooledStrands = 64;

struct Server::Impl {
  ServerRoutes routes;
  // After the routes, so destroyed before them with any connection it still holds.
  net::io_context io;
  Acceptor acceptor{net::make_strand(io)};
  std::optional<StrandPool> strands;  // made by listen()
  // On the acceptor's strand: the connections to stop on close.
  std::vector<std::weak_ptr<Connection>> connections;
  std::vector<std::thread> threads;
  // Keeps the threads running while no request is in hand, until close().
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::atomic<bool> closing{false};
  std::atomic<bool> accepting{false};  // an accept is pending

  void add(const char* method, const std::string& pattern, Handler handler) {
    routes.routes.push_back({method, std::regex(pattern), std::move(handler)});
  }

  void accept() {
    // The strand goes back to the pool unless a connection takes it.
    struct Lease {
      StrandPool* pool;
      std::optional<Executor> strand;
      ~Lease() {
        if (strand) pool->give(*strand);
      }
    };
    auto lease = std::make_shared<Lease>(Lease{&*strands, std::nullopt});
    lease->strand = strands->take();
    acceptor.async_accept(
        lease->strand ? *lease->strand : net::make_strand(io),
        [this, lease](beast::error_code error, Socket socket) {
          accepting = false;
          if (error == net::error::operation_aborted || !acceptor.is_open()) return;
          if (!error && !closing) {
            try {
              auto connection = std::make_shared<Connection>(routes, std::move(socket),
                                                             lease->strand ? lease->pool : nullptr);
              lease->strand.reset();
              std::erase_if(connections, [](const auto& weak) { return weak.expired(); });
              connections.push_back(connection);
              connection->start();
            } catch (const std::exception& failure) {
              foundation::LogWithoutAllocating("an HTTP connection was dropped: ", failure.what());
            }
          }
          accept();
        });
    accepting = true;
  }

  // A step that throws (memory ran out) ends its connection, which the unwinding drops; the
  // thread goes on with the others, and listens again if it was the accept that failed.
  void run() noexcept {
    // The platform library's thread storage is taken now, not in the middle of a request.
    tasks::TakeThreadStorage();
    for (;;) {
      try {
        io.run();
        return;
      } catch (const std::exception& error) {
        foundation::LogWithoutAllocating("an HTTP connection failed: ", error.what());
      } catch (...) {
        foundation::LogWithoutAllocating("an HTTP connection failed");
      }
      if (closing || accepting) continue;
      try {
        net::post(acceptor.get_executor(), [this] {
          if (!closing && !accepting) accept();
        });
      } catch (const std::exception& error) {
        foundation::LogWithoutAllocating("the HTTP server cannot listen again yet: ", error.what());
      }
    }
  }
};

Server::Server(ServerLimits limits) : impl_(std::make_unique<Impl>()) {
  impl_->routes.limits = limits;
}

Server::~Server() { close(); }

void Server::get(const std::string& pattern, Handler handler) {
  impl_->add("GET", pattern, std::move(handler));
}
void Server::post(const std::string& pattern, Handler handler) {
  impl_->add("POST", pattern, std::move(handler));
}
void Server::put(const std::string& pattern, Handler handler) {
  impl_->add("PUT", pattern, std::move(handler));
}

std::optional<int> Server::listen(const std::string& address, int port) {
  Impl& s = *impl_;
  beast::error_code error;
  const auto ip = net::ip::make_address(address, error);
  if (error || port < 0 || port > 65535) return std::nullopt;
  const tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
  s.acceptor.open(endpoint.protocol(), error);
  if (!error) s.acceptor.set_option(net::socket_base::reuse_address(true), error);
  if (!error) s.acceptor.bind(endpoint, error);
  if (!error) s.acceptor.listen(net::socket_base::max_listen_connections, error);
  if (error) {
    s.acceptor.close(error);
    return std::nullopt;
  }
  const int bound = s.acceptor.local_endpoint().port();
  s.work.emplace(s.io.get_executor());
  s.strands.emplace(s.io, kPooledStrands);
  s.accept();
  try {
    for (int i = 0; i < s.routes.limits.threads; ++i) s.threads.emplace_back([&s] { s.run(); });
  } catch (...) {
    s.io.stop();
    for (auto& thread : s.threads) thread.join();
    s.threads.clear();
    throw;
  }
  return bound;
}

void Server::close() {
  Impl& s = *impl_;
  if (s.closing.exchange(true) || s.threads.empty()) return;
  net::post(s.acceptor.get_executor(), [&s] {
    beast::error_code ignored;
    s.acceptor.close(ignored);
    for (const auto& weak : s.connections)
      if (auto connection = weak.lock()) connection->stop();
    s.connections.clear();
  });
  s.work.reset();
  for (auto& thread : s.threads) thread.join();
  s.threads.clear();
}

}  // namespace local_store::http
