// The store's HTTP transport: routing and decoding, bounded requests, handlers that wait without
// holding up other connections, a close() that ends everything at once, and the webhook client's
// outcomes.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "local_store/server/http/http_client.h"
#include "local_store/server/http/http_server.h"
#include "loopback_http.h"

namespace local_store::testing {
namespace {

using namespace std::chrono_literals;
using Failure = http::PostOutcome::Failure;

// GET /wait, whose handler holds its connection until released: "waited" then.
class HeldRoute {
 public:
  // The handler keeps a pointer to this object, so the object has to stay in place while a request
  // may arrive. It serves one request only: setting the promise a second time would throw.
  explicit HeldRoute(http::Server& server) {
    server.get("/wait", [this](const http::Request&, http::Response& response) {
      entered_.set_value();
      release_.wait();
      response.setContent("waited", "text/plain");
    });
  }
  // Can be called once, as a promise hands out its future a single time; the same holds for
  // releasing.
  void waitUntilEntered() { entered_.get_future().wait(); }
  void release() { released_.set_value(); }

 private:
  // Declared before the future below, whose initializer already uses released_; members are
  // initialized in order of declaration.
  std::promise<void> entered_, released_;
  std::shared_future<void> release_ = released_.get_future().share();
};

// A socket on loopback at a free port: listening (and never accepting), or bound only.
class RawSocket {
 public:
  explicit RawSocket(bool listening) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at zero, so the kernel picks a free one, and getsockname then tells which.
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // With a backlog, the kernel completes connections although nobody accepts them. Without this
    // call the port stays taken, but connecting to it is refused.
    if (listening) listen(fd_, 4);
    socklen_t size = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~RawSocket() { close(fd_); }
  int port() const { return port_; }

  // Connects to `port` and sends `text`: a client that then says nothing more; -1 when refused.
  static int SendAndHold(int port, const std::string& text) {
    // The caller owns the returned descriptor and must close it; on failure it is closed here.
    // MSG_NOSIGNAL turns a send to a closed peer into an error instead of a signal that would end
    // the process.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
      close(fd);
      return -1;
    }
    return fd;
  }
  static bool Listens(int port) {
    // Empty text makes this a pure connection test: sending zero bytes returns 0, which equals the
    // size and so counts as success.
    const int fd = SendAndHold(port, "");
    if (fd >= 0) close(fd);
    return fd >= 0;
  }

 private:
  int fd_;
  int port_ = 0;
};

// Lays out all the decoded parts in one string, so a single comparison checks them together. The
// header is looked up in lower case though the test sends it as X-Echo, which needs a lookup that
// ignores case.
std::string Echo(const http::Request& request) {
  std::string text = request.method + " " + request.path + " |";
  for (const auto& match : request.matches) text += match + "|";
  for (const auto& [name, value] : request.params) text += name + "=" + value + ",";
  return text + " " + request.header("x-echo") + " " + request.body;
}

TEST(HttpServerTest, RoutesByMethodAndWholePathWithDecodedParts) {
  http::Server server;
  const auto echo = [](const http::Request& request, http::Response& response) {
    response.setContent(Echo(request), "text/plain");
  };
  server.get("/items/([^/]+)", echo);
  server.put("/items/([^/]+)/(name)", echo);
  server.post("/echo", echo);
  // Port 0 asks for a free port; the result holds the one taken, or nothing when listening failed.
  const auto port = server.listen("127.0.0.1", 0);
  ASSERT_TRUE(port);

  // In the first target, %20 and + both become spaces and %26 becomes an ampersand inside the
  // value, not a separator. Parameters come sorted by name, the two x values keep their order, and
  // z without a value is empty. Broken escapes such as %zz stay as written.
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body;
  } cases[] = {
      {"GET", "/items/a%20b?x=1&y=c+d%26&x=2&z", 200,
       "GET /items/a b |/items/a b|a b|x=1,x=2,y=c d&,z=,  "},
      {"PUT", "/items/7/name", 200, "PUT /items/7/name |/items/7/name|7|name|  "},
      {"POST", "/echo?bad=%zz%4", 200, "POST /echo |/echo|bad=%zz%4, Hi there hello"},
      {"GET", "/items/a/b", 404, ""},  // the whole path, not a prefix
      {"POST", "/items/a", 404, ""},   // nor another method's route
      {"GET", "/nothing", 404, ""},
  };
  for (const auto& c : cases) {
    const bool post = std::string(c.method) == "POST";
    const auto answer = LoopbackRequest(*port, c.method, c.target,
                                        {{"X-Echo", post ? "Hi there" : ""}}, post ? "hello" : "");
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(answer.body, c.body) << c.method << " " << c.target;
  }
}

TEST(HttpServerTest, RefusesOversizedAndMalformedRequests) {
  // With a single thread, each refusal must also leave that thread free, or the next request would
  // get no answer.
  http::Server server({.threads = 1, .maxBodyBytes = 1000, .maxHeaderBytes = 2000});
  server.post("/echo", [](const http::Request& request, http::Response& response) {
    response.setContent(std::to_string(request.body.size()), "text/plain");
  });
  const auto port = server.listen("127.0.0.1", 0);
  ASSERT_TRUE(port);
  // The body limit is inclusive: 1000 bytes pass and 1001 give 413.
  const auto fits = LoopbackRequest(*port, "POST", "/echo", {}, std::string(1000, 'x'));
  EXPECT_EQ(fits.status, 200);
  EXPECT_EQ(fits.body, "1000");
  EXPECT_EQ(LoopbackRequest(*port, "POST", "/echo", {}, std::string(1001, 'x')).status, 413);
  // The value alone has 2000 bytes, so together with its name the header exceeds the limit.
  EXPECT_EQ(LoopbackRequest(*port, "POST", "/echo", {{"X-Long", std::string(2000, 'h')}}).status,
            431);
  EXPECT_EQ(LoopbackRequest(*port, "POST", "/echo", {{"Content-Length", "oops"}}).status, 400);
}

TEST(HttpServerTest, AHandlerThatWaitsHoldsUpNoOtherConnection) {
  // Two threads are the fewest that can show this: one is held by the waiting handler and the
  // other serves the quick request.
  http::Server server({.threads = 2});
  HeldRoute held(server);
  server.get("/quick", [](const http::Request&, http::Response& response) {
    response.setContent("quick", "text/plain");
  });
  const auto port = server.listen("127.0.0.1", 0);
  ASSERT_TRUE(port);
  auto waiting =
      std::async(std::launch::async, [&] { return LoopbackRequest(*port, "GET", "/wait"); });
  // Without this wait the quick request might be served before the other handler has begun, and
  // the test would prove nothing.
  held.waitUntilEntered();
  EXPECT_EQ(LoopbackRequest(*port, "GET", "/quick").body, "quick");
  held.release();
  EXPECT_EQ(waiting.get().body, "waited");
}

// A close() that waited for idle clients would take the read timeout, here far longer than the
// test.
TEST(HttpServerTest, CloseAnswersWhatWasReadDropsTheRestAndEndsStreams) {
  // One thread each for the stream, the held handler and the unfinished request, so all three are
  // under way when the server closes.
  http::Server server({.threads = 3, .timeout = 60s});
  HeldRoute held(server);
  int ended = 0;
  std::mutex mutex;
  server.get("/stream", [&](const http::Request&, http::Response& response) {
    // The producer returns true on every turn and so never ends the stream itself; the end must
    // come from close(), which then has to run the last callback.
    response.setStream(
        "text/event-stream",
        [&](http::StreamSink& sink) {
          // Paces the turns, as the Transaction Manager's wait for a change does.
          std::this_thread::sleep_for(5ms);
          sink.write("data: tick\n\n");
          return true;
        },
        [&] {
          std::lock_guard lock(mutex);
          ++ended;
        });
  });
  const auto port = server.listen("127.0.0.1", 0);
  ASSERT_TRUE(port);

  std::promise<void> ticked;
  auto stream = std::async(std::launch::async, [&] {
    bool first = true;
    return LoopbackRequest(*port, "GET", "/stream", {}, {}, [&](std::string_view text) {
      // The promise may be set only once, while ticks keep coming, hence the flag. The text is
      // searched, not compared, because it can arrive with other bytes around it.
      if (first && text.find("tick") != std::string_view::npos) {
        first = false;
        ticked.set_value();
      }
    });
  });
  ticked.get_future().wait();
  auto waiting =
      std::async(std::launch::async, [&] { return LoopbackRequest(*port, "GET", "/wait"); });
  held.waitUntilEntered();
  // The blank line that ends the headers is never sent, so the server cannot have a whole request
  // to answer.
  const int idle = RawSocket::SendAndHold(*port, "GET /wait HTTP/1.1\r\n");
  ASSERT_GE(idle, 0);

  const auto start = std::chrono::steady_clock::now();
  // Closing runs on a thread of its own, since the handler it has to see through is released only
  // further down by this one.
  auto closing = std::async(std::launch::async, [&] { server.close(); });
  // Once the server stops listening, the request it read is still answered.
  while (RawSocket::Listens(*port) && std::chrono::steady_clock::now() - start < 20s)
    std::this_thread::yield();
  // Released only after the port refuses connections, or after 20 s at the latest, so the answer
  // is written while the server is closing.
  held.release();
  EXPECT_EQ(waiting.get().body, "waited");
  closing.get();
  // The bound is well below the 60 s read timeout, so waiting out the idle client would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);

  const auto streamed = stream.get();
  EXPECT_EQ(streamed.status, 200);
  // The body is seen with its chunk framing, and the chunk of size 0 is what marks a complete
  // stream.
  EXPECT_TRUE(streamed.body.ends_with("\r\n0\r\n\r\n")) << streamed.body;  // ended, not cut off
  EXPECT_EQ(ended, 1);
  char byte;
  // recv gives 0 for an orderly close and -1 for a reset, and either will do; a positive count
  // would mean that the server had answered.
  EXPECT_LE(recv(idle, &byte, 1, 0), 0);  // dropped unanswered
  close(idle);
}

TEST(HttpClientTest, GivesTheStatusOrWhyThereIsNone) {
  http::Server hook;
  // The status is 204 only when both the body and the content type arrive as sent, so the first
  // cases check the request as well as the answer.
  hook.post("/hook", [](const http::Request& request, http::Response& response) {
    response.status =
        request.body == R"({"a":1})" && request.header("Content-Type") == "application/json" ? 204
                                                                                             : 400;
  });
  const auto port = hook.listen("127.0.0.1", 0);
  ASSERT_TRUE(port);
  const RawSocket silent(true), closed(false);
  // Short limits keep the case of the silent server from holding up the test.
  const http::PostTimeouts quick{200ms, 200ms};
  // Any HTTP status counts as an answer, so a 404 is no failure. Without an answer the status is 0
  // and the failure gives the reason; an authority with no port or an unclosed bracket is reported
  // like a refused connection.
  struct Case {
    std::string authority, path;
    Failure failure;
    int status;
  } cases[] = {
      {"127.0.0.1:" + std::to_string(*port), "/hook", Failure::none, 204},
      {"localhost:" + std::to_string(*port), "/hook", Failure::none, 204},
      {"127.0.0.1:" + std::to_string(*port), "/elsewhere", Failure::none, 404},
      {"127.0.0.1:" + std::to_string(closed.port()), "/hook", Failure::cannotConnect, 0},
      {"127.0.0.1:", "/hook", Failure::cannotConnect, 0},
      {"[::1", "/hook", Failure::cannotConnect, 0},
      // Accepted by the kernel, never answered.
      {"127.0.0.1:" + std::to_string(silent.port()), "/hook", Failure::answer, 0},
  };
  for (const auto& c : cases) {
    const auto outcome = http::Post(c.authority, c.path, R"({"a":1})", "application/json", quick);
    EXPECT_EQ(outcome.failure, c.failure) << c.authority << c.path;
    EXPECT_EQ(outcome.status, c.status) << c.authority << c.path;
  }
}

}  // namespace
}  // namespace local_store::testing
