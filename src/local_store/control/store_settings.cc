#include "local_store/control/store_settings.h"

#include "local_store/catalogue/price_format.h"
#include "local_store/store_errors.h"

namespace local_store {

using storekit::StoreError;

std::string StoreSettings::storefront() const { return owner_.settingsInEffect().storefront; }

void StoreSettings::setStorefront(const std::string& storefront) {
  if (!StorefrontCurrency(storefront))
    throw std::invalid_argument(Quoted(storefront) + " is not an ISO 3166-1 alpha-3 country code");
  owner_.changeSettings([&](Settings& settings) { settings.storefront = storefront; });
}

std::string StoreSettings::locale() const { return owner_.settingsInEffect().locale; }

void StoreSettings::setLocale(const std::string& locale) {
  if (locale.empty() ||
      locale.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                               "0123456789_-") != std::string::npos)
    throw std::invalid_argument(Quoted(locale) + " is not a locale identifier");
  owner_.changeSettings([&](Settings& settings) { settings.locale = locale; });
}

bool StoreSettings::askToBuyEnabled() const { return owner_.settingsInEffect().askToBuyEnabled; }

void StoreSettings::setAskToBuyEnabled(bool enabled) {
  owner_.changeSettings([&](Settings& settings) { settings.askToBuyEnabled = enabled; });
}

bool StoreSettings::interruptedPurchasesEnabled() const {
  return owner_.settingsInEffect().interruptedPurchasesEnabled;
}

void StoreSettings::setInterruptedPurchasesEnabled(bool enabled) {
  owner_.changeSettings(
      [&](Settings& settings) { settings.interruptedPurchasesEnabled = enabled; });
}

TimeRate StoreSettings::timeRate() const { return owner_.settingsInEffect().timeRate; }

void StoreSettings::setTimeRate(const TimeRate& rate) {
  owner_.changeSettings([&](Settings& settings) { settings.timeRate = rate; });
}

PurchaseDialogAnswer StoreSettings::purchaseDialogAnswer() const { return owner_.dialogAnswer(); }

void StoreSettings::setPurchaseDialogAnswer(PurchaseDialogAnswer answer) {
  owner_.setDialogAnswer(answer);
}

StoreEnvironment StoreSettings::environment() const {
  return owner_.settingsInEffect().environment;
}

void StoreSettings::setEnvironment(StoreEnvironment environment) {
  owner_.changeSettings([&](Settings& settings) { settings.environment = environment; });
}

bool StoreSettings::billingRetryOnRenewal() const {
  return owner_.settingsInEffect().billingRetryOnRenewal;
}

void StoreSettings::setBillingRetryOnRenewal(bool enabled) {
  owner_.changeSettings([&](Settings& settings) { settings.billingRetryOnRenewal = enabled; });
}

bool StoreSettings::billingGracePeriodEnabled() const {
  return owner_.settingsInEffect().billingGracePeriodEnabled;
}

void StoreSettings::setBillingGracePeriodEnabled(bool enabled) {
  owner_.changeSettings([&](Settings& settings) { settings.billingGracePeriodEnabled = enabled; });
}

void StoreSettings::setSimulatedError(StoreApi api, std::optional<StoreError> error) {
  if (api == StoreApi::verification)
    throw std::invalid_argument("verification fails with a verification error, not a store error");
  if (error && error->localizedDescription().empty()) error = WithDescription(*error);
  owner_.changeSettings(
      [&](Settings& settings) { settings.storeErrors[Index(api)] = std::move(error); });
}

std::optional<StoreError> StoreSettings::simulatedError(StoreApi api) const {
  if (api == StoreApi::verification) return std::nullopt;
  return owner_.settingsInEffect().storeErrors[Index(api)];
}

void StoreSettings::setSimulatedVerificationError(
    std::optional<storekit::VerificationError> error) {
  if (error && error->localizedDescription.empty())
    error->localizedDescription = VerificationDescription(error->rawValue);
  owner_.changeSettings([&](Settings& settings) { settings.verificationError = std::move(error); });
}

std::optional<storekit::VerificationError> StoreSettings::simulatedVerificationError() const {
  return owner_.settingsInEffect().verificationError;
}

}  // namespace local_store
