#include "local_store/server/notification_sender.h"

#include <algorithm>
#include <exception>

#include "foundation/log.h"
#include "foundation/uuid.h"
#include "local_store/local_store.h"
#include "local_store/server/http/http_client.h"
#include "local_store/server/signed_payloads.h"
#include "tasks/thread_pool.h"

namespace local_store {
namespace {

using Steady = std::chrono::steady_clock;

constexpr http::PostTimeouts kTimeouts{std::chrono::seconds(2), std::chrono::seconds(5)};

// The real time that `hours` of store time last at `rate`.
Steady::duration ScaledHours(const TimeRate& rate, int hours, storekit::Date now) {
  const std::int64_t dayMillis =
      rate.durationMillis(storekit::SubscriptionPeriod{storekit::PeriodUnit::day(), 1}, 1, now);
  return std::chrono::milliseconds(std::max<std::int64_t>(1, dayMillis * hours / 24));
}

std::string AttemptResult(const http::PostOutcome& outcome) {
  using Failure = http::PostOutcome::Failure;
  switch (outcome.failure) {
    case Failure::none:
      return outcome.status >= 200 && outcome.status < 300 ? "SUCCESS"
                                                           : "UNSUCCESSFUL_HTTP_RESPONSE_CODE";
    case Failure::cannotConnect:
      return "NO_RESPONSE";
    case Failure::answer:
      return "TIMED_OUT";
    case Failure::sending:
      break;
  }
  return "OTHER";
}

}  // namespace

std::optional<std::string> RefuseNotificationURL(const std::string& url) {
  constexpr std::string_view scheme = "http://";
  if (!url.starts_with(scheme)) return "must be an http:// URL";
  const std::string rest = url.substr(scheme.size());
  const std::string authority = rest.substr(0, rest.find('/'));
  // The host, then at most a port: no user part that would put another host after it.
  const std::size_t hostEnd =
      authority.starts_with("[") ? authority.find(']') + 1 : authority.find(':');
  const std::string host = authority.substr(0, hostEnd);
  const std::string port = hostEnd < authority.size() ? authority.substr(hostEnd) : "";
  if (!port.empty() && (port.size() < 2 || port[0] != ':' ||
                        port.find_first_not_of("0123456789", 1) != std::string::npos))
    return "must name a host and at most a port";
  const bool loopback =
      host == "localhost" || host == "[::1]" ||
      (host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string::npos);
  if (!loopback) return "must be on loopback (127.0.0.1, [::1] or localhost)";
  return std::nullopt;
}

NotificationSender& NotificationSender::shared() {
  static NotificationSender* sender = new NotificationSender();
  return *sender;
}

void NotificationSender::setURL(LocalStore& store, std::optional<std::string> url) {
  {
    std::lock_guard lock(mutex_);
    store_ = &store;
    url_ = std::move(url);
    ++generation_;
    pending_.clear();
    events_.clear();
  }
  // The sender lives for the process: the store holds it without owning it.
  store.setEventObserver(url ? std::shared_ptr<StoreEventObserver>(this, [](auto*) {}) : nullptr);
}

std::optional<std::string> NotificationSender::url() const {
  std::lock_guard lock(mutex_);
  return url_;
}

SentNotification NotificationSender::Build(LocalStore& store, const std::string& type,
                                           const std::optional<std::string>& subtype,
                                           nlohmann::ordered_json data,
                                           std::optional<std::string> originalTransactionID) {
  const AppIdentity app = AppIdentityOf(store);
  SentNotification notification;
  notification.notificationUUID = foundation::FormatUuidLowercase(foundation::RandomUuid());
  notification.notificationType = type;
  notification.subtype = subtype;
  notification.originalTransactionID = std::move(originalTransactionID);
  notification.signedDate = store.now().millisecondsSince1970();
  // Each made an object whole: a first member set on null that runs out of memory would leave a
  // document that cannot be destroyed (json_disposal.h).
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["notificationType"] = type;
  if (subtype) payload["subtype"] = *subtype;
  payload["notificationUUID"] = notification.notificationUUID;
  nlohmann::ordered_json envelope = nlohmann::ordered_json::object();
  if (app.appAppleID) envelope["appAppleId"] = *app.appAppleID;
  envelope["bundleId"] = app.bundleID;
  envelope["environment"] = EnvironmentName(app.environment);
  envelope.update(data);
  payload["data"] = std::move(envelope);
  payload["version"] = "2.0";
  payload["signedDate"] = notification.signedDate;
  notification.signedPayload = SignPayload(payload);
  return notification;
}

std::optional<std::string> NotificationSender::send(
    LocalStore& store, const std::string& type, const std::optional<std::string>& subtype,
    nlohmann::ordered_json data, std::optional<std::string> originalTransactionID) {
  if (!url()) return std::nullopt;
  SentNotification notification =
      Build(store, type, subtype, std::move(data), std::move(originalTransactionID));
  std::string uuid = notification.notificationUUID;
  std::lock_guard lock(mutex_);
  if (!url_) return std::nullopt;
  store_ = &store;
  queueLocked(std::move(notification));
  return uuid;
}

void NotificationSender::storeEvent(StoreEvent event) {
  std::lock_guard lock(mutex_);
  if (!url_) return;
  // The change it reports has happened: a notification that cannot be queued is the only loss.
  try {
    events_.push_back(std::move(event));
    queueLocked({});
  } catch (const std::exception& error) {
    foundation::LogWithoutAllocating("server notification dropped: ", error.what());
  }
}

void NotificationSender::queueLocked(SentNotification notification) {
  if (!notification.notificationUUID.empty()) {
    history_.push_back(std::move(notification));
    pending_.push_back({history_.size() - 1, Steady::now()});
  }
  if (!started_) {
    // Lives with the process, as the store does. One that cannot start (out of threads or
    // memory) leaves the notifications queued for the next one queued to start it.
    try {
      std::thread([this] { run(); }).detach();
      started_ = true;
    } catch (const std::exception& error) {
      foundation::LogWithoutAllocating("server notifications wait: ", error.what());
    }
  }
  wake_.notify_one();
}

SentNotification NotificationSender::notificationOf(LocalStore& store, const StoreEvent& event) {
  const storekit::Transaction& t = event.record.transaction;
  nlohmann::ordered_json data = nlohmann::ordered_json::object();
  data["signedTransactionInfo"] = std::string(std::string_view(event.record.jwsRepresentation));
  if (event.subscription) {
    const auto renewal = SignRenewalInfo(store, *event.subscription, event.at);
    data["signedRenewalInfo"] = renewal.jws;
    data["status"] = static_cast<std::int64_t>(renewal.info.state);
  }
  return Build(store, event.type, event.subtype, std::move(data), std::to_string(t.originalID));
}

std::optional<SentNotification> NotificationSender::find(const std::string& uuid) const {
  std::lock_guard lock(mutex_);
  for (const auto& notification : history_)
    if (notification.notificationUUID == uuid) return notification;
  return std::nullopt;
}

std::vector<SentNotification> NotificationSender::history() const {
  std::lock_guard lock(mutex_);
  return history_;
}

void NotificationSender::run() {
  tasks::TakeThreadStorage();
  std::unique_lock lock(mutex_);
  for (;;) {
    try {
      sendNext(lock);
    } catch (const std::exception& error) {
      // No one waits on this thread: the event or the attempt in hand is dropped, and the thread
      // goes on. Often memory ran out, so the report needs none.
      foundation::LogWithoutAllocating("server notification dropped: ", error.what());
    } catch (...) {
      foundation::LogWithoutAllocating("server notification dropped");
    }
    if (!lock.owns_lock()) lock.lock();
  }
}

void NotificationSender::sendNext(std::unique_lock<std::mutex>& lock) {
  if (!events_.empty()) {
    StoreEvent event = std::move(events_.front());
    events_.pop_front();
    const std::uint64_t generation = generation_;
    // Taken with the lock: setURL changes it.
    LocalStore* store = store_;
    lock.unlock();
    SentNotification notification = notificationOf(*store, event);
    lock.lock();
    if (url_ && generation == generation_) queueLocked(std::move(notification));
    return;
  }
  if (pending_.empty()) return wake_.wait(lock);
  auto next = std::min_element(pending_.begin(), pending_.end(),
                               [](const Pending& a, const Pending& b) { return a.due < b.due; });
  if (next->due > Steady::now()) {
    wake_.wait_until(lock, next->due);
    return;
  }
  const std::size_t index = next->index;
  pending_.erase(next);
  lock.unlock();
  attempt(index);
  lock.lock();
}

void NotificationSender::attempt(std::size_t index) {
  std::string url, body;
  std::uint64_t generation = 0;
  LocalStore* store = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!url_) return;
    url = *url_;
    generation = generation_;
    store = store_;
    body = nlohmann::ordered_json{{"signedPayload", history_[index].signedPayload}}.dump();
  }
  const std::string rest = url.substr(std::string_view("http://").size());
  const auto slash = rest.find('/');
  const std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
  const std::string result =
      AttemptResult(http::Post(rest.substr(0, slash), path, body, "application/json", kTimeouts));
  const storekit::Date now = store->now();
  const TimeRate rate = store->settings().timeRate();
  std::lock_guard lock(mutex_);
  auto& attempts = history_[index].attempts;
  attempts.push_back({now.millisecondsSince1970(), result});
  const std::size_t retries = attempts.size() - 1;
  if (result != "SUCCESS" && url_ && generation == generation_ && retries < std::size(kRetryHours))
    pending_.push_back({index, Steady::now() + ScaledHours(rate, kRetryHours[retries], now)});
}

}  // namespace local_store
