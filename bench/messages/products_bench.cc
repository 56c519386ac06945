// Exposes the product encoders over fixture data: prepare(count) builds `count` subscription
// products natively (each with an introductory and two promotional offers), encode() writes them
// as a fetch result, and json() gives the same data as JSON text for comparison.

#include <node_api.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/base64.h"
#include "messages/response_messages.h"
#include "napi/descriptors.h"
#include "script_values/conversions.h"

namespace {

using namespace corvane;

std::shared_ptr<const FetchProductsResponse> g_response;
std::string g_json;

std::shared_ptr<const SubscriptionPeriod> Period(SubscriptionPeriodUnit unit, std::int64_t value) {
  return std::make_shared<const SubscriptionPeriod>(unit, Number::integer(value));
}

// JSON text of one value of the number rule's kinds.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

struct OfferData {
  const char* id;
  SubscriptionOfferType type;
  double price;
  const char* displayPrice;
  SubscriptionPeriodUnit unit;
  int count;
  SubscriptionOfferPaymentType mode;
};

std::string OfferJson(const OfferData& o) {
  return std::string("{") + "\"id\":" + (o.id ? Quoted(o.id) : "null") +
         ",\"type\":" + std::to_string(static_cast<int>(o.type)) +
         ",\"price\":" + std::to_string(o.price) + ",\"displayPrice\":" + Quoted(o.displayPrice) +
         ",\"period\":{\"unit\":" + std::to_string(static_cast<int>(o.unit)) +
         ",\"value\":1},\"periodCount\":" + std::to_string(o.count) +
         ",\"paymentMode\":" + std::to_string(static_cast<int>(o.mode)) + "}";
}

std::shared_ptr<const SubscriptionOffer> Offer(const OfferData& o) {
  std::optional<std::string> id;
  if (o.id) id = o.id;
  return std::make_shared<const SubscriptionOffer>(id, o.type, Number::real(o.price),
                                                   o.displayPrice, Period(o.unit, 1),
                                                   Number::integer(o.count), o.mode);
}

void Prepare(int count) {
  std::vector<std::shared_ptr<const Product>> products;
  std::string json = "{\"type\":\"RESULT\",\"products\":[";
  for (int i = 0; i < count; ++i) {
    const std::string id = "com.example.subscription." + std::to_string(i);
    const std::string group = std::to_string(21000000 + i / 4);
    // The store's product JSON, in the shape the App Store gives it: the base64 text of this is
    // the largest part of a product object.
    const std::string record =
        "{\"attributes\":{\"description\":{\"standard\":\"Unlimited access to every feature\"},"
        "\"icuLocale\":\"en_US@currency=USD\",\"isFamilyShareable\":1,\"kind\":"
        "\"Auto-Renewable Subscription\",\"name\":\"Pro monthly\",\"offerName\":\"" +
        id + "\",\"subscriptionFamilyId\":\"" + group +
        "\",\"subscriptionFamilyName\":\"Pro\",\"subscriptionFamilyRank\":1,\"offers\":[{"
        "\"currencyCode\":\"USD\",\"price\":\"9.99\",\"priceFormatted\":\"$9.99\","
        "\"recurringSubscriptionPeriod\":\"P1M\",\"discounts\":["
        "{\"modeType\":\"FreeTrial\",\"numOfPeriods\":1,\"price\":\"0\","
        "\"priceFormatted\":\"Free\",\"recurringSubscriptionPeriod\":\"P1W\"},"
        "{\"modeType\":\"PayAsYouGo\",\"numOfPeriods\":3,\"offerId\":\"promo.half\","
        "\"price\":\"4.99\",\"priceFormatted\":\"$4.99\",\"recurringSubscriptionPeriod\":"
        "\"P1M\"},{\"modeType\":\"PayUpFront\",\"numOfPeriods\":1,\"offerId\":"
        "\"promo.year\",\"price\":\"49.99\",\"priceFormatted\":\"$49.99\","
        "\"recurringSubscriptionPeriod\":\"P1Y\"}]}]},\"href\":\"/v1/catalog/usa/in-apps/" +
        id + "\",\"id\":\"" + id + "\",\"type\":\"in-apps\"}";
    const std::string base64 = foundation::Base64Encode(record);
    const OfferData offers[] = {
        {nullptr, SubscriptionOfferType::introductory, 0, "Free", SubscriptionPeriodUnit::week, 1,
         SubscriptionOfferPaymentType::freeTrial},
        {"promo.half", SubscriptionOfferType::promotional, 4.99, "$4.99",
         SubscriptionPeriodUnit::month, 3, SubscriptionOfferPaymentType::payAsYouGo},
        {"promo.year", SubscriptionOfferType::promotional, 49.99, "$49.99",
         SubscriptionPeriodUnit::year, 1, SubscriptionOfferPaymentType::payUpFront},
    };
    auto info = std::make_shared<const SubscriptionInfo>(
        Offer(offers[0]),
        std::vector<std::shared_ptr<const SubscriptionOffer>>{Offer(offers[1]), Offer(offers[2])},
        group, Period(SubscriptionPeriodUnit::month, 1));
    products.push_back(std::make_shared<const Product>(
        base64, id, ProductType::autoRenewable, "Pro monthly", "Unlimited access",
        Number::real(9.99), "$9.99", std::make_shared<const PriceFormatStyle>("USD", "en_US"), true,
        info));

    if (i) json += ",";
    json += "{\"jsonRepresentation\":" + Quoted(base64) + ",\"id\":" + Quoted(id) +
            ",\"type\":4,\"displayName\":\"Pro monthly\",\"description\":\"Unlimited access\","
            "\"price\":9.99,\"displayPrice\":\"$9.99\",\"priceFormatStyle\":{\"currencyCode\":"
            "\"USD\",\"localeIdentifier\":\"en_US\"},\"isFamilyShareable\":true,"
            "\"subscription\":{\"introductoryOffer\":" +
            OfferJson(offers[0]) + ",\"promotionalOffers\":[" + OfferJson(offers[1]) + "," +
            OfferJson(offers[2]) + "],\"subscriptionGroupId\":" + Quoted(group) +
            ",\"subscriptionPeriod\":{\"unit\":3,\"value\":1}}}";
  }
  json += "]}";
  g_response = FetchProductsResponse::initWithResult(
      std::make_shared<const FetchProductsResponseResult>(std::move(products)));
  g_json = std::move(json);
}

napi_value PrepareCallback(napi_env env, napi_callback_info info) {
  std::size_t argc = 1;
  napi_value arg = nullptr;
  napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr);
  std::int32_t count = 1000;
  if (argc == 1) napi_get_value_int32(env, arg, &count);
  Prepare(count);
  return Undefined(env);
}

napi_value EncodeCallback(napi_env env, napi_callback_info) {
  napi_value result = Undefined(env);
  if (g_response) g_response->toNapiValue(env, &result);
  return result;
}

napi_value JsonCallback(napi_env env, napi_callback_info) { return StringToNapiValue(env, g_json); }

}  // namespace

NAPI_MODULE_INIT() {
  nodeapi::DefineProperties(
      env, exports,
      {nodeapi::Method("prepare", PrepareCallback), nodeapi::Method("encode", EncodeCallback),
       nodeapi::Method("json", JsonCallback)});
  return exports;
}
