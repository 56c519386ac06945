#pragma once

// The store's server side (see signed_payloads.h). This file: App Store Server Notifications V2:
// each notification is one POST of {"signedPayload": ...} to the server notification URL, sent by
// a thread of its own so that a slow or dead webhook never delays a store call. A non-2xx answer
// or none is retried on Apple's schedule (1, 12, 24, 48 and 72 hours after the previous attempt),
// scaled by the time rate; every attempt is kept in the notification history.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "local_store/catalogue/time_rate.h"
#include "local_store/store_events.h"

namespace local_store {

class LocalStore;

struct SendAttempt {
  std::int64_t attemptDate = 0;   // store time, milliseconds
  std::string sendAttemptResult;  // SUCCESS, UNSUCCESSFUL_HTTP_RESPONSE_CODE, NO_RESPONSE, ...
};

struct SentNotification {
  std::string notificationUUID;
  std::string notificationType;
  std::optional<std::string> subtype;
  std::optional<std::string> originalTransactionID;  // the transaction it is about, if any
  std::int64_t signedDate = 0;
  std::string signedPayload;
  std::vector<SendAttempt> attempts;
};

// Parses a server notification URL: an http:// address on loopback (127.0.0.0/8, [::1] or
// localhost). Gives why it is refused, or none.
std::optional<std::string> RefuseNotificationURL(const std::string& url);

// Apple's retry delays after each failed attempt, in hours.
inline constexpr int kRetryHours[] = {1, 12, 24, 48, 72};

// The store's events become notifications on the sender's thread: the transaction as signed at
// the change, the renewal info as the change left it.
class NotificationSender final : public StoreEventObserver {
 public:
  static NotificationSender& shared();

  // The URL notifications go to, for the events of `store`; none stops sending. Notifications
  // still due (first sends and retries) are dropped with the old URL, their history kept.
  void setURL(LocalStore& store, std::optional<std::string> url);
  std::optional<std::string> url() const;

  // Signs and queues a notification of `type` with `data` (or `summary`) as Apple builds it;
  // gives its UUID. Without a URL nothing is queued and none is given.
  std::optional<std::string> send(LocalStore& store, const std::string& type,
                                  const std::optional<std::string>& subtype,
                                  nlohmann::ordered_json data,
                                  std::optional<std::string> originalTransactionID);

  void storeEvent(StoreEvent event) override;

  std::optional<SentNotification> find(const std::string& uuid) const;
  std::vector<SentNotification> history() const;

 private:
  NotificationSender() = default;
  struct Pending {
    std::size_t index;  // in history_
    std::chrono::steady_clock::time_point due;
  };
  void run();
  // One turn of the thread's loop: signs an event, waits, or makes an attempt; with the lock
  // held, which it may let go of.
  void sendNext(std::unique_lock<std::mutex>& lock);
  void attempt(std::size_t index);
  // Signs the notification of an event, with no lock held.
  SentNotification notificationOf(LocalStore& store, const StoreEvent& event);
  static SentNotification Build(LocalStore& store, const std::string& type,
                                const std::optional<std::string>& subtype,
                                nlohmann::ordered_json data,
                                std::optional<std::string> originalTransactionID);
  // Queues it for sending now, and starts the thread on the first; the lock is held.
  void queueLocked(SentNotification notification);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<std::string> url_;
  std::vector<SentNotification> history_;
  std::deque<Pending> pending_;
  std::deque<StoreEvent> events_;  // reported, not yet signed
  // Counts the URL's changes: what was reported for an earlier URL never goes to a later one.
  std::uint64_t generation_ = 0;
  LocalStore* store_ = nullptr;
  bool started_ = false;  // the sending thread
};

}  // namespace local_store
