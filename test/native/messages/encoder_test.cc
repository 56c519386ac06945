// Message encoders write real script values: these tests run inside Node and read back what an
// encoder wrote.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "messages/product_messages.h"
#include "script_host.h"

namespace corvane {
namespace {

class EncoderTest : public script_host::ScriptTest {
 protected:
  std::vector<std::string> ownNames(napi_value object) {
    napi_value names = nullptr;
    napi_get_all_property_names(env, object, napi_key_own_only, napi_key_all_properties,
                                napi_key_numbers_to_strings, &names);
    std::uint32_t count = 0;
    napi_get_array_length(env, names, &count);
    std::vector<std::string> result;
    for (std::uint32_t i = 0; i < count; ++i) {
      napi_value name = nullptr;
      napi_get_element(env, names, i, &name);
      result.push_back(StringFromNapiValue(env, name).value_or("?"));
    }
    return result;
  }

  napi_valuetype typeOf(napi_value value) {
    napi_valuetype type = napi_undefined;
    napi_typeof(env, value, &type);
    return type;
  }

  double numberOf(napi_value value) {
    double number = -1;
    EXPECT_EQ(napi_get_value_double(env, value, &number), napi_ok);
    return number;
  }
};

TEST_F(EncoderTest, OfferWritesEveryFieldInOrderWithItsNestedPeriod) {
  const SubscriptionOffer offer(
      std::nullopt, SubscriptionOfferType::introductory, Number::real(0.99), "$0.99",
      std::make_shared<const SubscriptionPeriod>(SubscriptionPeriodUnit::week, Number::integer(2)),
      Number::integer(3), SubscriptionOfferPaymentType::payAsYouGo);
  napi_value value = nullptr;
  offer.toNapiValue(env, &value);

  ASSERT_EQ(typeOf(value), napi_object);
  EXPECT_EQ(ownNames(value), (std::vector<std::string>{"id", "type", "price", "displayPrice",
                                                       "period", "periodCount", "paymentMode"}));
  // An absent optional field is present, with the value undefined.
  bool hasId = false;
  napi_value idName = StringToNapiValue(env, "id");
  napi_has_own_property(env, value, idName, &hasId);
  EXPECT_TRUE(hasId);
  EXPECT_EQ(typeOf(GetNamedProperty(env, value, "id")), napi_undefined);
  EXPECT_EQ(numberOf(GetNamedProperty(env, value, "type")), 1);
  EXPECT_EQ(numberOf(GetNamedProperty(env, value, "price")), 0.99);
  EXPECT_EQ(StringFromNapiValue(env, GetNamedProperty(env, value, "displayPrice")), "$0.99");
  EXPECT_EQ(numberOf(GetNamedProperty(env, value, "periodCount")), 3);
  EXPECT_EQ(numberOf(GetNamedProperty(env, value, "paymentMode")), 2);

  napi_value period = GetNamedProperty(env, value, "period");
  ASSERT_EQ(typeOf(period), napi_object);
  EXPECT_EQ(ownNames(period), (std::vector<std::string>{"unit", "value"}));
  EXPECT_EQ(numberOf(GetNamedProperty(env, period, "unit")), 2);
  EXPECT_EQ(numberOf(GetNamedProperty(env, period, "value")), 2);
}

TEST_F(EncoderTest, FieldsAreReadOnlyAndHidden) {
  const PriceFormatStyle style("EUR", "de_DE");
  napi_value value = nullptr;
  style.toNapiValue(env, &value);

  napi_value enumerable = nullptr;
  napi_get_property_names(env, value, &enumerable);
  std::uint32_t count = 1;
  napi_get_array_length(env, enumerable, &count);
  EXPECT_EQ(count, 0u);

  napi_value other = StringToNapiValue(env, "USD");
  napi_set_named_property(env, value, "currencyCode", other);  // ignored: not writable
  EXPECT_EQ(StringFromNapiValue(env, GetNamedProperty(env, value, "currencyCode")), "EUR");
  EXPECT_EQ(StringFromNapiValue(env, GetNamedProperty(env, value, "localeIdentifier")), "de_DE");
}

}  // namespace
}  // namespace corvane
