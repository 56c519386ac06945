#pragma once

// The settings a test changes, as SKTestSession's properties: storefront and locale, Ask to Buy,
// interrupted purchases, the time rate, the purchase dialog's answer, the environment of signed
// payloads, billing retry and grace, and the simulated errors. It checks what it is given and
// changes the store's settings one way only (Owner::changeSettings). Reached through
// LocalStore::settings() by the testing addon and tests.

#include <functional>
#include <optional>
#include <string>

#include "billing/store_kit.h"
#include "local_store/catalogue/configuration.h"
#include "local_store/catalogue/store_api.h"
#include "local_store/catalogue/time_rate.h"
#include "local_store/purchase/purchase_decision.h"
#include "local_store/signing/signing_environment.h"

namespace local_store {

class StoreSettings {
 public:
  // What the settings need of the store that keeps them.
  class Owner {
   public:
    virtual ~Owner() = default;
    // A copy of the settings in effect.
    virtual Settings settingsInEffect() const = 0;
    // In the store's exclusive turn: what fell due happens first, under the settings of its time;
    // then the change is written to the store file, then takes effect, then the products view
    // that purchases read without the store's lock is published again.
    virtual void changeSettings(const std::function<void(Settings&)>& change) = 0;
    // The purchase dialog's answer belongs to the session, not to the store file.
    virtual PurchaseDialogAnswer dialogAnswer() const = 0;
    virtual void setDialogAnswer(PurchaseDialogAnswer answer) = 0;
  };

  explicit StoreSettings(Owner& owner) : owner_(owner) {}
  StoreSettings(const StoreSettings&) = delete;
  StoreSettings& operator=(const StoreSettings&) = delete;

  // An ISO 3166-1 alpha-3 code whose currency prices are shown in (std::invalid_argument for a
  // code that names no country); the locale formats them.
  std::string storefront() const;
  void setStorefront(const std::string& storefront);
  std::string locale() const;
  void setLocale(const std::string& locale);
  bool askToBuyEnabled() const;
  void setAskToBuyEnabled(bool enabled);
  bool interruptedPurchasesEnabled() const;
  void setInterruptedPurchasesEnabled(bool enabled);
  // Periods already begun keep the length they began with.
  TimeRate timeRate() const;
  void setTimeRate(const TimeRate& rate);
  PurchaseDialogAnswer purchaseDialogAnswer() const;
  void setPurchaseDialogAnswer(PurchaseDialogAnswer answer);
  // The environment of the payloads signed from now on.
  StoreEnvironment environment() const;
  void setEnvironment(StoreEnvironment environment);
  // Every renewal fails with a billing issue into billing retry, until the issue is resolved
  // (resolveIssueForTransaction) or retry runs out; a grace period keeps access at its start.
  bool billingRetryOnRenewal() const;
  void setBillingRetryOnRenewal(bool enabled);
  bool billingGracePeriodEnabled() const;
  void setBillingGracePeriodEnabled(bool enabled);

  // A failure that the named API throws until cleared with none. `StoreApi::verification` takes
  // no StoreError (throws std::invalid_argument): see setSimulatedVerificationError.
  void setSimulatedError(StoreApi api, std::optional<storekit::StoreError> error);
  std::optional<storekit::StoreError> simulatedError(StoreApi api) const;
  // Every transaction the store hands out is unverified with this error until cleared.
  void setSimulatedVerificationError(std::optional<storekit::VerificationError> error);
  std::optional<storekit::VerificationError> simulatedVerificationError() const;

 private:
  Owner& owner_;
};

}  // namespace local_store
