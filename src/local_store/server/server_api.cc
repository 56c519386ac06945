#include "local_store/server/server_api.h"

#include <charconv>
#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "foundation/uuid.h"
#include "local_store/catalogue/time_rate.h"
#include "local_store/local_store.h"
#include "local_store/server/bearer_token.h"
#include "local_store/server/consumption_request.h"
#include "local_store/server/http/http_server.h"
#include "local_store/server/manager_api.h"
#include "local_store/server/notification_sender.h"
#include "local_store/server/signed_payloads.h"
#include "local_store/server/transaction_query.h"

namespace local_store {
namespace {

using nlohmann::ordered_json;

// Requests are small JSON bodies; anything larger is refused before it is read.
constexpr std::size_t kMaxRequestBytes = 64 * 1024;
constexpr std::chrono::seconds kTimeout{5};
constexpr int kWorkers = 4;

// An answer other than success: Apple's error body, or a bare status.
struct ApiError {
  int status;
  std::int64_t code = 0;
  std::string message;
};

[[noreturn]] void Refuse(int status, std::int64_t code, std::string message) {
  throw ApiError{status, code, std::move(message)};
}

void Answer(http::Response& response, const ordered_json& body, int status = 200) {
  response.status = status;
  response.setContent(body.dump(), "application/json");
}

std::uint64_t TransactionIDParameter(const std::string& text, std::int64_t invalidCode) {
  std::uint64_t id = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || id == 0)
    Refuse(400, invalidCode, "Invalid transaction id.");
  return id;
}

// The path's segment that the route's group `index` matched.
std::string Segment(const http::Request& request, std::size_t index) {
  return request.matches[index];
}

std::string Text(const storekit::SharedString& text) { return std::string(std::string_view(text)); }

// The signed texts of a page of transactions, as every history endpoint lists them.
ordered_json SignedTransactions(const std::vector<const TransactionRecord*>& records) {
  ordered_json signedTransactions = ordered_json::array();
  for (const auto* record : records) signedTransactions.push_back(Text(record->jwsRepresentation));
  return signedTransactions;
}

ordered_json BodyObject(const http::Request& request) {
  auto body = ordered_json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) Refuse(400, 4000000, "Bad request.");
  return body;
}

// The integer field `key` of the body within [low, high]; else Apple's `code`.
std::int64_t IntegerField(const ordered_json& body, const char* key, std::int64_t low,
                          std::int64_t high, std::int64_t code) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_number_integer() || *it < low || *it > high)
    Refuse(400, code, std::string("Invalid request. The ") + key + " is not valid.");
  return it->get<std::int64_t>();
}

// A renewal-date extension, of one subscription or of every active subscriber: its days, its
// reason code checked, and the request identifier it is known by.
struct Extension {
  std::int64_t days;
  std::string requestID;
};
Extension ExtensionRequest(const ordered_json& body) {
  const auto days = IntegerField(body, "extendByDays", 1, 90, 4000009);
  IntegerField(body, "extendReasonCode", 0, 3, 4000010);
  auto requestID = body.find("requestIdentifier");
  if (requestID == body.end() || !requestID->is_string() || requestID->empty())
    Refuse(400, 4000011, "Invalid request. The request identifier is not valid.");
  return {days, requestID->get<std::string>()};
}

}  // namespace

struct ServerApi::State {
  LocalStore& store;
  http::Server http{{.threads = kWorkers, .maxBodyBytes = kMaxRequestBytes, .timeout = kTimeout}};
  std::mutex mutex;  // what the server keeps of its requests
  struct MassExtension {
    std::int64_t completeDate;
    std::int64_t succeeded;
    std::int64_t failed;
  };
  std::map<std::pair<std::string, std::string>, MassExtension> massExtensions;
  bool closed = false;
  std::unique_ptr<ManagerApi> manager;  // the Transaction Manager page, at /

  explicit State(LocalStore& s) : store(s) {}
  // The server first: its threads end before what they use.
  ~State() { http.close(); }

  ordered_json envelope() const {
    ordered_json json;
    const AppIdentity app = AppIdentityOf(store);
    json["environment"] = EnvironmentName(app.environment);
    json["bundleId"] = app.bundleID;
    if (app.appAppleID) json["appAppleId"] = *app.appAppleID;
    return json;
  }

  // The customer's history, checked to hold `id`.
  std::vector<TransactionRecord> historyWith(std::uint64_t id, std::int64_t notFoundCode) const {
    auto history = store.transactionRecords();
    for (const auto& record : history)
      if (record.transaction.id == id && IsEffective(record)) return history;
    Refuse(404, notFoundCode, "Transaction id not found.");
  }

  // Every route answers through here: authorised first, failures as Apple's error bodies.
  template <class Handler>
  void route(const http::Request& request, http::Response& response, Handler&& handler) {
    try {
      const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
      if (RefuseBearerToken(request.header("Authorization"), ServerApiKeys::shared(),
                            store.appBundleID(), now)) {
        response.status = 401;
        return;
      }
      handler(request, response);
    } catch (const ApiError& error) {
      response.status = error.status;
      if (error.code != 0)
        response.setContent(
            ordered_json{{"errorCode", error.code}, {"errorMessage", error.message}}.dump(),
            "application/json");
    } catch (const std::exception&) {
      Answer(response,
             ordered_json{{"errorCode", 5000000}, {"errorMessage", "An unknown error occurred."}},
             500);
    }
  }

  void transactionInfo(const http::Request& request, http::Response& response) {
    const auto id = TransactionIDParameter(Segment(request, 1), 4000006);
    for (const auto& record : historyWith(id, 4040010))
      if (record.transaction.id == id)
        return Answer(response,
                      ordered_json{{"signedTransactionInfo", Text(record.jwsRepresentation)}});
  }

  void history(const http::Request& request, http::Response& response) {
    const auto id = TransactionIDParameter(Segment(request, 1), 4000006);
    std::vector<QueryParameter> parameters;
    for (const auto& [name, value] : request.params) parameters.push_back({name, value});
    HistoryQuery query;
    if (auto error = ReadHistoryQuery(parameters, query))
      Refuse(400, error->errorCode, error->errorMessage);
    const auto history = historyWith(id, 4040010);
    const auto page = PageOfHistory(history, query);
    if (!page) Refuse(400, 4000005, "Invalid request revision.");
    ordered_json json = envelope();
    json["revision"] = page->revision;
    json["hasMore"] = page->hasMore;
    json["signedTransactions"] = SignedTransactions(page->records);
    Answer(response, json);
  }

  void subscriptionStatuses(const http::Request& request, http::Response& response) {
    const auto id = TransactionIDParameter(Segment(request, 1), 4000006);
    std::vector<std::int64_t> statuses;
    for (auto [it, end] = request.params.equal_range("status"); it != end; ++it) {
      if (it->second.size() != 1 || it->second[0] < '1' || it->second[0] > '5')
        Refuse(400, 4000031, "Invalid request. The status parameter is invalid.");
      statuses.push_back(it->second[0] - '0');
    }
    const auto history = historyWith(id, 4040010);
    // One entry per subscription group, with its latest transaction.
    std::map<std::string, const TransactionRecord*> latestByGroup;
    for (const auto& record : history) {
      const auto& t = record.transaction;
      if (t.productType != storekit::ProductType::autoRenewable() || !t.subscriptionGroupID ||
          !IsEffective(record))
        continue;
      auto& latest = latestByGroup[*t.subscriptionGroupID];
      if (!latest || latest->transaction.purchaseDate < t.purchaseDate ||
          (latest->transaction.purchaseDate == t.purchaseDate && latest->transaction.id < t.id))
        latest = &record;
    }
    ordered_json data = ordered_json::array();
    for (const auto& [group, latest] : latestByGroup) {
      const auto renewal = SignRenewalInfo(store, latest->transaction.id);
      const auto status = static_cast<std::int64_t>(renewal.info.state);
      if (!statuses.empty() &&
          std::find(statuses.begin(), statuses.end(), status) == statuses.end())
        continue;
      ordered_json last;
      last["originalTransactionId"] = std::to_string(latest->transaction.originalID);
      last["status"] = status;
      last["signedTransactionInfo"] = Text(latest->jwsRepresentation);
      last["signedRenewalInfo"] = renewal.jws;
      data.push_back({{"subscriptionGroupIdentifier", group},
                      {"lastTransactions", ordered_json::array({last})}});
    }
    ordered_json json = envelope();
    json["data"] = std::move(data);
    Answer(response, json);
  }

  void lookUpOrder(const http::Request& request, http::Response& response) {
    ordered_json json;
    ordered_json signedTransactions = ordered_json::array();
    if (const auto id = TransactionOfOrderID(Segment(request, 1))) {
      for (const auto& record : store.transactionRecords())
        if (record.transaction.id == *id && IsEffective(record))
          signedTransactions.push_back(Text(record.jwsRepresentation));
    }
    json["status"] = signedTransactions.empty() ? 1 : 0;
    json["signedTransactions"] = std::move(signedTransactions);
    Answer(response, json);
  }

  void refundHistory(const http::Request& request, http::Response& response) {
    const auto id = TransactionIDParameter(Segment(request, 1), 4000006);
    const auto history = historyWith(id, 4040010);
    const auto page = PageOfRefunds(history, request.param("revision"));
    if (!page) Refuse(400, 4000005, "Invalid request revision.");
    Answer(response, ordered_json{{"signedTransactions", SignedTransactions(page->records)},
                                  {"revision", page->revision},
                                  {"hasMore", page->hasMore}});
  }

  void setAppAccountToken(const http::Request& request, http::Response& response) {
    const auto id = TransactionIDParameter(Segment(request, 1), 4000008);
    const ordered_json body = BodyObject(request);
    auto field = body.find("appAccountToken");
    std::optional<storekit::Uuid> token;
    if (field != body.end() && field->is_string() && !field->get<std::string>().empty()) {
      token = foundation::ParseUuid(field->get<std::string>());
      if (!token) Refuse(400, 4000183, "Invalid request. The app account token is not a UUID.");
    } else if (field == body.end() || !field->is_string()) {
      Refuse(400, 4000183, "Invalid request. The app account token is not a UUID.");
    }
    for (const auto& record : historyWith(id, 4040010)) {
      if (record.transaction.id != id) continue;
      if (record.transaction.originalID != id)
        Refuse(400, 4000187, "Invalid request. The transaction id is not an original one.");
    }
    store.setAppAccountToken(id, token);
    response.status = 200;
  }

  ordered_json extend(std::uint64_t id, std::int64_t days) {
    ordered_json json;
    json["originalTransactionId"] = std::to_string(id);
    try {
      const TransactionRecord extended = store.extendRenewalDate(id, days * kDayMillis);
      if (extended.transaction.webOrderLineItemID)
        json["webOrderLineItemId"] = *extended.transaction.webOrderLineItemID;
      json["success"] = true;
      json["effectiveDate"] = extended.transaction.expirationDate->millisecondsSince1970();
    } catch (const std::invalid_argument&) {
      json["success"] = false;
    }
    return json;
  }

  void extendOne(const http::Request& request, http::Response& response) {
    const auto id = TransactionIDParameter(Segment(request, 1), 4000008);
    const ordered_json body = BodyObject(request);
    const auto days = ExtensionRequest(body).days;
    bool known = false;
    for (const auto& record : store.transactionRecords())
      known = known || (record.transaction.originalID == id && IsEffective(record));
    if (!known) Refuse(404, 4040005, "Original transaction id not found.");
    ordered_json json = extend(id, days);
    if (!json["success"].get<bool>())
      Refuse(403, 4030004, "Forbidden - subscription state ineligible for extension.");
    Answer(response, json);
  }

  void extendMass(const http::Request& request, http::Response& response) {
    const ordered_json body = BodyObject(request);
    const auto extension = ExtensionRequest(body);
    auto product = body.find("productId");
    if (product == body.end() || !product->is_string() || !store.hasProduct(*product))
      Refuse(400, 4000023, "Invalid request. The product id is not valid.");
    // Every active subscriber of the product: one subscription per original transaction.
    std::vector<std::uint64_t> originals;
    for (const auto& record : store.transactionRecords())
      if (record.transaction.productID == *product && record.transaction.expirationDate &&
          std::find(originals.begin(), originals.end(), record.transaction.originalID) ==
              originals.end())
        originals.push_back(record.transaction.originalID);
    MassExtension outcome{store.now().millisecondsSince1970(), 0, 0};
    for (const auto id : originals) {
      // Subscriptions that are not active are not counted, as the App Store counts them.
      if (extend(id, extension.days)["success"].get<bool>()) ++outcome.succeeded;
    }
    {
      std::lock_guard lock(mutex);
      massExtensions[{product->get<std::string>(), extension.requestID}] = outcome;
    }
    Answer(response, ordered_json{{"requestIdentifier", extension.requestID}});
  }

  void extendMassStatus(const http::Request& request, http::Response& response) {
    const std::string product = Segment(request, 1);
    const std::string requestID = Segment(request, 2);
    std::optional<MassExtension> outcome;
    {
      std::lock_guard lock(mutex);
      if (auto it = massExtensions.find({product, requestID}); it != massExtensions.end())
        outcome = it->second;
    }
    if (!outcome) Refuse(404, 4040009, "The server didn't find a renewal extension request.");
    Answer(response, ordered_json{{"requestIdentifier", requestID},
                                  {"complete", true},
                                  {"completeDate", outcome->completeDate},
                                  {"succeededCount", outcome->succeeded},
                                  {"failedCount", outcome->failed}});
  }

  void consumptionInfo(const http::Request& request, http::Response& response) {
    const auto id = TransactionIDParameter(Segment(request, 1), 4000006);
    const ordered_json body = BodyObject(request);
    const TransactionRecord* transaction = nullptr;
    const auto history = historyWith(id, 4040010);
    for (const auto& record : history)
      if (record.transaction.id == id) transaction = &record;
    ordered_json accepted;
    const int version = request.path.starts_with("/inApps/v1/") ? 1 : 2;
    if (auto error =
            ReadConsumptionRequest(body, version, transaction->transaction.productType, accepted))
      Refuse(400, error->errorCode, error->errorMessage);
    // The App Store weighs it in its refund decision; the store's refund decisions are the
    // test's (refundTransaction, declineRefundForTransaction), so it is kept for the test to read.
    store.setConsumptionInformation(id, std::move(accepted));
    response.status = 202;
  }

  void appTransactionInfo(const http::Request& request, http::Response& response) {
    const auto id = TransactionIDParameter(Segment(request, 1), 4000006);
    historyWith(id, 4040019);
    Answer(response, ordered_json{{"signedAppTransactionInfo", SignAppTransaction(store).jws}});
  }

  void requestTestNotification(const http::Request&, http::Response& response) {
    const auto uuid = NotificationSender::shared().send(store, "TEST", std::nullopt,
                                                        ordered_json::object(), std::nullopt);
    if (!uuid)
      Refuse(404, 4040007,
             "An error that indicates the server notification URL was "
             "not found.");
    Answer(response, ordered_json{{"testNotificationToken", *uuid}});
  }

  static ordered_json Attempts(const SentNotification& notification) {
    ordered_json attempts = ordered_json::array();
    for (const auto& attempt : notification.attempts)
      attempts.push_back(
          {{"attemptDate", attempt.attemptDate}, {"sendAttemptResult", attempt.sendAttemptResult}});
    return attempts;
  }

  void testNotificationStatus(const http::Request& request, http::Response& response) {
    const auto notification = NotificationSender::shared().find(Segment(request, 1));
    if (!notification || notification->notificationType != "TEST")
      Refuse(404, 4040008,
             "Either the test notification token is expired or the notification "
             "and status are not yet available.");
    ordered_json json;
    json["signedPayload"] = notification->signedPayload;
    if (!notification->attempts.empty())
      json["firstSendAttemptResult"] = notification->attempts.front().sendAttemptResult;
    json["sendAttempts"] = Attempts(*notification);
    Answer(response, json);
  }

  void notificationHistory(const http::Request& request, http::Response& response) {
    const ordered_json body = BodyObject(request);
    const auto date = [&](const char* key, std::int64_t code) {
      auto it = body.find(key);
      if (it == body.end() || !it->is_number_integer())
        Refuse(400, code, std::string("Invalid request. The ") + key + " is not valid.");
      return it->get<std::int64_t>();
    };
    const std::int64_t start = date("startDate", 4000015), end = date("endDate", 4000016);
    if (start > end) Refuse(400, 4000013, "Invalid request. The start date is after the end date.");
    const auto text = [&](const char* key) -> std::optional<std::string> {
      auto it = body.find(key);
      if (it == body.end() || it->is_null()) return std::nullopt;
      if (!it->is_string()) Refuse(400, 4000000, std::string("Invalid request. ") + key + ".");
      return it->get<std::string>();
    };
    const auto type = text("notificationType"), subtype = text("notificationSubtype");
    std::optional<std::string> original;
    if (const auto transaction = text("transactionId")) {
      const auto id = TransactionIDParameter(*transaction, 4000006);
      for (const auto& record : historyWith(id, 4040010))
        if (record.transaction.id == id) original = std::to_string(record.transaction.originalID);
    }
    const bool onlyFailures = body.value("onlyFailures", false);
    std::size_t from = 0;
    if (const std::string token = request.param("paginationToken"); !token.empty()) {
      std::uint64_t position = 0;
      auto [at, error] = std::from_chars(token.data(), token.data() + token.size(), position);
      if (error != std::errc() || at != token.data() + token.size())
        Refuse(400, 4000014, "Invalid request. The pagination token is invalid.");
      from = position;
    }
    ordered_json entries = ordered_json::array();
    bool hasMore = false;
    std::size_t next = from;
    const auto sent = NotificationSender::shared().history();
    for (std::size_t i = from; i < sent.size(); ++i) {
      const auto& notification = sent[i];
      const bool failed =
          std::any_of(notification.attempts.begin(), notification.attempts.end(),
                      [](const auto& a) { return a.sendAttemptResult != "SUCCESS"; });
      if (notification.signedDate < start || notification.signedDate >= end ||
          (type && notification.notificationType != *type) ||
          (subtype && notification.subtype != *subtype) ||
          (original && notification.originalTransactionID != *original) ||
          (onlyFailures && !failed))
        continue;
      if (entries.size() == kHistoryPageSize) {
        hasMore = true;
        break;
      }
      entries.push_back({{"signedPayload", notification.signedPayload},
                         {"sendAttempts", Attempts(notification)}});
      next = i + 1;
    }
    ordered_json json;
    json["notificationHistory"] = std::move(entries);
    json["hasMore"] = hasMore;
    if (hasMore) json["paginationToken"] = std::to_string(next);
    Answer(response, json);
  }
};

std::shared_ptr<ServerApi> ServerApi::start(LocalStore& store, int port) {
  auto state = std::make_unique<State>(store);
  State* s = state.get();
  auto& http = s->http;
  using Member = void (State::*)(const http::Request&, http::Response&);
  const auto on = [s](Member member) {
    return [s, member](const http::Request& request, http::Response& response) {
      s->route(request, response, [&](const auto& q, auto& r) { (s->*member)(q, r); });
    };
  };
  http.get("/inApps/v1/transactions/([^/]+)", on(&State::transactionInfo));
  http.get("/inApps/v1/history/([^/]+)", on(&State::history));
  http.get("/inApps/v2/history/([^/]+)", on(&State::history));
  http.get("/inApps/v1/subscriptions/([^/]+)", on(&State::subscriptionStatuses));
  http.get("/inApps/v1/lookup/([^/]+)", on(&State::lookUpOrder));
  http.get("/inApps/v2/refund/lookup/([^/]+)", on(&State::refundHistory));
  http.put("/inApps/v1/transactions/([^/]+)/appAccountToken", on(&State::setAppAccountToken));
  http.post("/inApps/v1/subscriptions/extend/mass", on(&State::extendMass));
  http.get("/inApps/v1/subscriptions/extend/mass/([^/]+)/([^/]+)", on(&State::extendMassStatus));
  http.put("/inApps/v1/subscriptions/extend/([^/]+)", on(&State::extendOne));
  http.put("/inApps/v1/transactions/consumption/([^/]+)", on(&State::consumptionInfo));
  http.put("/inApps/v2/transactions/consumption/([^/]+)", on(&State::consumptionInfo));
  http.get("/inApps/v1/transactions/appTransactions/([^/]+)", on(&State::appTransactionInfo));
  http.post("/inApps/v1/notifications/test", on(&State::requestTestNotification));
  http.get("/inApps/v1/notifications/test/([^/]+)", on(&State::testNotificationStatus));
  http.post("/inApps/v1/notifications/history", on(&State::notificationHistory));
  s->manager = std::make_unique<ManagerApi>(http, store);

  const auto bound = http.listen("127.0.0.1", port);
  if (!bound) throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
  return std::shared_ptr<ServerApi>(new ServerApi(std::move(state), *bound));
}

ServerApi::ServerApi(std::unique_ptr<State> state, int port)
    : state_(std::move(state)), port_(port) {}

ServerApi::~ServerApi() { close(); }

std::string ServerApi::managerURL() const {
  return state_->manager->url("http://127.0.0.1:" + std::to_string(port_));
}

void ServerApi::close() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return;
    state_->closed = true;
  }
  state_->manager->close();
  state_->http.close();
}

}  // namespace local_store
