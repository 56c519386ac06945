#include "local_store/catalogue/product_catalogue.h"

#include "local_store/catalogue/price_format.h"
#include "local_store/persistence/record_json.h"

namespace local_store {
namespace {

storekit::Product MakeProduct(const ProductDefinition& definition, const Settings& settings) {
  const std::string& locale = settings.locale;
  const std::string currency = StorefrontCurrency(settings.storefront).value_or("USD");
  storekit::Product product;
  product.id = definition.id;
  product.type = definition.type;
  // The localization for the locale, else one of its language, else the first.
  const Localization* chosen = nullptr;
  const std::string language = locale.substr(0, locale.find_first_of("_-"));
  for (const auto& l : definition.localizations)
    if (l.locale == locale) chosen = &l;
  for (const auto& l : definition.localizations)
    if (!chosen && l.locale.substr(0, l.locale.find_first_of("_-")) == language) chosen = &l;
  if (!chosen && !definition.localizations.empty()) chosen = &definition.localizations.front();
  product.displayName = chosen ? chosen->displayName : definition.referenceName;
  product.description = chosen ? chosen->description : "";
  product.price = definition.price;
  product.displayPrice = FormatPrice(definition.price, currency, locale);
  product.priceFormatStyle = {currency, locale};
  product.isFamilyShareable = definition.familyShareable;
  if (definition.subscriptionPeriod && definition.subscriptionGroupID) {
    auto offer = [&](const OfferDefinition& o) {
      return storekit::SubscriptionOffer{
          o.id,     o.type,        o.price,      FormatPrice(o.price, currency, locale),
          o.period, o.periodCount, o.paymentMode};
    };
    storekit::SubscriptionInfo info;
    info.subscriptionGroupID = *definition.subscriptionGroupID;
    info.subscriptionPeriod = *definition.subscriptionPeriod;
    if (definition.introductoryOffer) info.introductoryOffer = offer(*definition.introductoryOffer);
    for (const auto& o : definition.promotionalOffers) info.promotionalOffers.push_back(offer(o));
    for (const auto& o : definition.winBackOffers) info.winBackOffers.push_back(offer(o));
    product.subscription = std::move(info);
  }
  const std::string json = ProductPayload(definition, product, settings).dump();
  product.jsonRepresentation.assign(json.begin(), json.end());
  return product;
}

}  // namespace

ProductCatalogue::ProductCatalogue(Definitions definitions, const std::string& storefront,
                                   const std::string& locale)
    : definitions_(std::move(definitions)), storefront_(storefront), locale_(locale) {
  Settings settings;
  settings.storefront = storefront;
  settings.locale = locale;
  products_.reserve(definitions_->size());
  // Identifiers are unique in a configuration, so products and definitions share positions.
  for (const auto& definition : *definitions_) {
    index_.emplace(definition.id, products_.size());
    products_.push_back(MakeProduct(definition, settings));
  }
}

const ProductDefinition* ProductCatalogue::definition(const std::string& id) const {
  auto it = index_.find(id);
  return it == index_.end() ? nullptr : &(*definitions_)[it->second];
}

const storekit::Product* ProductCatalogue::product(const std::string& id) const {
  auto it = index_.find(id);
  return it == index_.end() ? nullptr : &products_[it->second];
}

}  // namespace local_store
