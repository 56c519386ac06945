#include "local_store/server/manager_api.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "local_store/local_store.h"
#include "local_store/server/http/http_server.h"
#include "local_store/server/manager_actions.h"
#include "local_store/server/manager_assets.h"
#include "local_store/server/manager_state.h"

namespace local_store {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The store reports to observers only what Apple notifies; settings, finishing and deleting are
// not events. An event stream therefore compares the page's view at this interval and sends it
// when it differs: one place that sees every change, however it was made.
constexpr auto kViewInterval = std::chrono::milliseconds(200);
// A comment line this often finds a page that has gone, and frees its server thread.
constexpr auto kHeartbeat = std::chrono::seconds(3);
// Each open stream holds one of the server's threads: at most this many leave the others to the
// Server API and the pages' actions.
constexpr int kMaxStreams = 2;

std::string NewSecret() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    throw std::runtime_error("cannot make the Transaction Manager's secret");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

void AnswerJson(http::Response& response, const ordered_json& body, int status = 200) {
  response.status = status;
  response.setHeader("Cache-Control", "no-store");
  response.setContent(body.dump(), "application/json");
}

// The view, less the store time it was read at: what a page needs to be sent again for.
std::string ViewText(const ordered_json& state) {
  ordered_json view = state;
  view.erase("now");
  return view.dump();
}

}  // namespace

ManagerApi::ManagerApi(http::Server& http, LocalStore& store)
    : secret_(NewSecret()), streams_(std::make_shared<Streams>()) {
  // The page and its files: no store data, so no secret. The policy keeps the page to this
  // origin, so it never reaches the network.
  for (const auto& asset : ManagerAssets()) {
    const std::string path = asset.path == "/index.html" ? "/" : std::string(asset.path);
    http.get(path, [asset](const http::Request&, http::Response& response) {
      response.setHeader("Content-Security-Policy",
                         "default-src 'self'; connect-src 'self'; frame-ancestors 'none'");
      response.setHeader("X-Content-Type-Options", "nosniff");
      response.setContent(asset.data, asset.size, asset.contentType);
    });
  }

  // Every other route: the secret first, compared in constant time.
  const auto guarded = [secret = secret_](auto handler) {
    return [secret, handler](const http::Request& request, http::Response& response) {
      if (!request.hasParam("secret")) {
        AnswerJson(response, {{"error", "this request needs the server's secret"}}, 401);
        return;
      }
      const std::string given = request.param("secret");
      if (given.size() != secret.size() ||
          CRYPTO_memcmp(given.data(), secret.data(), secret.size()) != 0) {
        AnswerJson(response, {{"error", "wrong secret"}}, 403);
        return;
      }
      handler(request, response);
    };
  };

  http.get("/manager/state", guarded([&store](const http::Request&, http::Response& r) {
             AnswerJson(r, ManagerState(store));
           }));

  http.post("/manager/action", guarded([&store, streams = streams_](const http::Request& request,
                                                                    http::Response& response) {
              const auto body = json::parse(request.body, nullptr, false);
              try {
                if (body.is_discarded()) throw ManagerRequestError("the body must be JSON");
                RunManagerAction(store, body);
              } catch (const std::invalid_argument& error) {
                AnswerJson(response, {{"error", error.what()}}, 400);
                return;
              } catch (const std::exception& error) {
                AnswerJson(response, {{"error", error.what()}}, 409);
                return;
              }
              std::uint64_t done = 0;
              {
                std::lock_guard lock(streams->mutex);
                done = ++streams->actions;
              }
              streams->changed.notify_all();
              // The count of actions done: a view that carries it or more was read after this one.
              AnswerJson(response, {{"actions", done}});
            }));

  http.get("/manager/events",
           guarded([&store, streams = streams_](const http::Request&, http::Response& response) {
             {
               std::lock_guard lock(streams->mutex);
               if (streams->open == kMaxStreams) {
                 AnswerJson(
                     response,
                     {{"error", "the Transaction Manager is open in " +
                                    std::to_string(kMaxStreams) + " pages already: close one"}},
                     503);
                 return;
               }
               ++streams->open;
             }
             response.setHeader("Cache-Control", "no-store");
             // What this stream last sent, and when it last wrote.
             auto sent = std::make_shared<std::string>();
             auto lastWrite = std::make_shared<std::chrono::steady_clock::time_point>();
             response.setStream(
                 "text/event-stream",
                 [&store, streams, sent, lastWrite](http::StreamSink& sink) {
                   std::unique_lock lock(streams->mutex);
                   const auto actions = streams->actions;
                   // The first view at once; each later one once something may have changed.
                   if (!sent->empty())
                     streams->changed.wait_for(lock, kViewInterval, [&] {
                       return streams->closed || streams->actions != actions;
                     });
                   if (streams->closed) {
                     sink.done();
                     return true;
                   }
                   const auto done = streams->actions;
                   lock.unlock();
                   auto state = ManagerState(store);
                   state["actions"] = done;
                   std::string view = ViewText(state);
                   const auto now = std::chrono::steady_clock::now();
                   if (view != *sent) {
                     const std::string event = "event: state\ndata: " + state.dump() + "\n\n";
                     sink.write(event);
                     *sent = std::move(view);
                     *lastWrite = now;
                   } else if (now - *lastWrite >= kHeartbeat) {
                     sink.write(": still here\n\n");
                     *lastWrite = now;
                   }
                   return true;
                 },
                 [streams] {
                   std::lock_guard lock(streams->mutex);
                   --streams->open;
                 });
           }));
}

void ManagerApi::close() {
  {
    std::lock_guard lock(streams_->mutex);
    streams_->closed = true;
  }
  streams_->changed.notify_all();
}

}  // namespace local_store
