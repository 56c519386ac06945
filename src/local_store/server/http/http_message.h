#pragma once

// The requests and answers of the store's loopback HTTP server, in types of ours: the handlers
// see these and never the transport's.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace local_store::http {

struct Request {
  std::string method;
  std::string path;                                // percent-decoded, without the query
  std::multimap<std::string, std::string> params;  // the query's, decoded, in order per name
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // What the route's pattern matched: the whole path first, then each group.
  std::vector<std::string> matches;

  bool hasParam(std::string_view name) const {
    return params.find(std::string(name)) != params.end();
  }
  // The first value of `name`, or "" when it has none.
  std::string param(std::string_view name) const;
  // The first header called `name` in any case, or "".
  std::string header(std::string_view name) const;
};

// What a streamed answer's provider writes to; its writes go out once the provider returns.
class StreamSink {
 public:
  void write(std::string_view text) { pending_.append(text); }
  // Ends the stream once what was written is sent.
  void done() { done_ = true; }

  // For the server: what to send of this turn.
  std::string takeWritten() { return std::move(pending_); }
  bool ended() const { return done_; }

 private:
  std::string pending_;
  bool done_ = false;
};

struct Response {
  // Called on a server thread again and again while the stream lasts, each call after the
  // previous one's writes are sent; false ends it at once. It may wait a little for something to
  // send: it holds one of the server's threads while it does.
  using StreamProvider = std::function<bool(StreamSink&)>;

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string contentType;  // none: no Content-Type
  std::string body;
  StreamProvider stream;              // set: the body is streamed in chunks
  std::function<void()> streamEnded;  // once the stream ends, however it ends

  void setHeader(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
  }
  void setContent(std::string text, std::string type) {
    body = std::move(text);
    contentType = std::move(type);
  }
  void setContent(const char* data, std::size_t size, std::string type) {
    setContent(std::string(data, size), std::move(type));
  }
  void setStream(std::string type, StreamProvider provider, std::function<void()> ended) {
    contentType = std::move(type);
    stream = std::move(provider);
    streamEnded = std::move(ended);
  }
};

using Handler = std::function<void(const Request&, Response&)>;

// Percent-decodes `text`; in a query, '+' is a space too. A '%' not followed by two hex digits
// stays as it is.
std::string DecodeURLComponent(std::string_view text, bool query);
// The parameters of a query string ("a=1&b=x%20y").
std::multimap<std::string, std::string> ParseQuery(std::string_view query);

}  // namespace local_store::http
