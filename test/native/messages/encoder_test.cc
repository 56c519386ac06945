// Message encoders write real script values: these tests run inside Node and read back what an
// encoder wrote.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "messages/object_builder.h"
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

// Texts go out by one of two routes (ASCII copied as Latin-1, the rest decoded); both must give
// the string that decoding the whole text as UTF-8 up to its first NUL gives.
TEST_F(EncoderTest, TextsReadBackAsTheirUtf8Decoding) {
  const std::string longAscii(4099, 'a');
  const std::vector<std::string> texts = {
      "",
      "VERIFIED",
      "eyJhbGciOiJFUzI1NiJ9.e30.c2ln",
      longAscii,
      longAscii + "\x7f",
      std::string("ends\0here", 9),
      longAscii + std::string("\0\xff", 2),
      "caf\xc3\xa9",
      "\xe2\x82\xac" + longAscii,
      longAscii + "\xf0\x9f\x98\x80",
      "1234567\xc3\xa9",  // a character across the end of a word
      "1234567\x80",      // a lone byte at the last place of a word
      "bad \xff\xfe byte",
      "cut \xe2\x82",
  };
  auto utf16 = [this](napi_value value) {
    std::size_t length = 0;
    EXPECT_EQ(napi_get_value_string_utf16(env, value, nullptr, 0, &length), napi_ok);
    std::u16string units(length, u'\0');
    napi_get_value_string_utf16(env, value, units.data(), length + 1, &length);
    return units;
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    napi_value expected = nullptr;
    napi_create_string_utf8(env, text.c_str(), NAPI_AUTO_LENGTH, &expected);
    EXPECT_EQ(utf16(StringToNapiValue(env, text)), utf16(expected));
    // A shared text's form is worked out where it is made.
    EXPECT_EQ(utf16(SharedText(text).toNapiValue(env)), utf16(expected));
  }
}

// Answers built together share their short texts, found by their bytes: each reads back its own,
// past the number kept too, and texts that are prefixes of one another stay apart.
TEST_F(EncoderTest, ShortTextsOfAnswersBuiltTogetherReadBackAsTheirOwn) {
  const SharedPropertyNames names(env);
  std::vector<std::unique_ptr<PriceFormatStyle>> styles;
  for (int i = 0; i < 1500; ++i) {
    const std::string code = std::string("EUR").substr(0, 1 + i % 3);
    styles.push_back(std::make_unique<PriceFormatStyle>(code, code + std::to_string(i / 2)));
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& style : styles) {
      napi_value value = nullptr;
      style->toNapiValue(env, &value);
      ASSERT_EQ(StringFromNapiValue(env, GetNamedProperty(env, value, "currencyCode")),
                style->currencyCode());
      ASSERT_EQ(StringFromNapiValue(env, GetNamedProperty(env, value, "localeIdentifier")),
                style->localeIdentifier());
    }
  }
}

// Property names outlive the answers that first made them: an answer built in a later handle
// scope, after the first one's is gone and the engine has collected, reads its names whole.
TEST_F(EncoderTest, NamesKeptFromAnEarlierAnswerStayTheirNames) {
  const PriceFormatStyle style("EUR", "de_DE");
  for (int answer = 0; answer < 3; ++answer) {
    napi_handle_scope scope = nullptr;
    napi_open_handle_scope(env, &scope);
    napi_value value = nullptr;
    style.toNapiValue(env, &value);
    EXPECT_EQ(ownNames(value), (std::vector<std::string>{"currencyCode", "localeIdentifier"}));
    EXPECT_EQ(StringFromNapiValue(env, GetNamedProperty(env, value, "localeIdentifier")), "de_DE");
    napi_close_handle_scope(env, scope);
    napi_value script = nullptr;
    napi_value result = nullptr;
    napi_create_string_utf8(env, "typeof gc === 'function' && gc(); [].concat(new Array(1e5))",
                            NAPI_AUTO_LENGTH, &script);
    napi_run_script(env, script, &result);
  }
}

}  // namespace
}  // namespace corvane
