#include "billing/transaction_verification_results.h"

#include <list>
#include <unordered_map>
#include <utility>

#include "tasks/serialized.h"

namespace corvane {

using Entry = TransactionVerificationResults::Entry;
using Listing = TransactionVerificationResults::Listing;

// The entries in insertion order, and an index from transaction id to each one's place.
struct TransactionVerificationResults::Entries {
  // What an operation lets go of under the lock, freed once the lock is let go.
  struct Released {
    std::unique_ptr<Entry> entry;
    std::shared_ptr<const Listing> listing;
  };

  struct State {
    std::list<std::unique_ptr<Entry>> order;
    std::unordered_map<std::uint64_t, std::list<std::unique_ptr<Entry>>::iterator> byID;
    mutable std::shared_ptr<const Listing> listing;  // of this state, once one was asked for

    // Puts `entry` at the end of the order unless its id is present and `replace` is false.
    Released insert(std::unique_ptr<Entry> entry, bool replace) {
      const std::uint64_t id = entry->result.unsafePayloadValue().id;
      auto found = byID.find(id);
      if (found != byID.end() && !replace) return {std::move(entry), nullptr};
      Released released{nullptr, std::move(listing)};
      if (found != byID.end()) {
        released.entry = std::move(*found->second);
        order.erase(found->second);
        found->second = order.insert(order.end(), std::move(entry));
      } else {
        byID.emplace(id, order.insert(order.end(), std::move(entry)));
      }
      return released;
    }

    Released erase(std::uint64_t id) {
      auto found = byID.find(id);
      if (found == byID.end()) return {};
      Released released{std::move(*found->second), std::move(listing)};
      order.erase(found->second);
      byID.erase(found);
      return released;
    }
  };

  tasks::Serialized<State> state;
};

TransactionVerificationResults::TransactionVerificationResults()
    : entries_(std::make_unique<Entries>()) {}

TransactionVerificationResults::~TransactionVerificationResults() = default;

// Entries are made before the lock is taken and let go of after it is let go, with any listing
// the change outdated.

void TransactionVerificationResults::appendUnique(storekit::VerificationResult result) {
  auto entry = std::make_unique<Entry>(std::move(result));
  auto released = entries_->state.withLock(
      [&](Entries::State& state) { return state.insert(std::move(entry), true); });
}

void TransactionVerificationResults::restore(storekit::VerificationResult result) {
  restore(std::make_unique<Entry>(std::move(result)));
}

void TransactionVerificationResults::restore(std::unique_ptr<Entry> entry) {
  auto released = entries_->state.withLock(
      [&](Entries::State& state) { return state.insert(std::move(entry), false); });
}

std::unique_ptr<Entry> TransactionVerificationResults::remove(std::uint64_t transactionID) {
  auto released =
      entries_->state.withLock([&](Entries::State& state) { return state.erase(transactionID); });
  return std::move(released.entry);
}

std::shared_ptr<const Listing> TransactionVerificationResults::listing() const {
  return entries_->state.withLock([](const Entries::State& state) {
    if (!state.listing) {
      auto listing = std::make_shared<Listing>();
      listing->reserve(state.order.size());
      for (const auto& entry : state.order) listing->push_back(entry->shared_);
      state.listing = std::move(listing);
    }
    return state.listing;
  });
}

std::vector<storekit::VerificationResult> TransactionVerificationResults::value() const {
  const auto shared = listing();
  std::vector<storekit::VerificationResult> copy;
  copy.reserve(shared->size());
  for (const auto& result : *shared) copy.push_back(*result);
  return copy;
}

std::size_t TransactionVerificationResults::size() const {
  return entries_->state.withLock([](const Entries::State& state) { return state.order.size(); });
}

bool TransactionVerificationResults::isHeldByCurrentThread() const {
  return entries_->state.isHeldByCurrentThread();
}

}  // namespace corvane
