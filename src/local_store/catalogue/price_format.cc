#include "local_store/catalogue/price_format.h"

#include <unicode/ucurr.h>
#include <unicode/uloc.h>
#include <unicode/unum.h>
#include <unicode/ustring.h>

#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace local_store {
namespace {

// alpha-3 to alpha-2, from ICU's own country list. Never destroyed: the store's timer thread may
// still price a renewal while the process exits.
const std::map<std::string, std::string>& Alpha3ToAlpha2() {
  static const auto* table = [] {
    auto* result = new std::map<std::string, std::string>();
    for (const char* const* country = uloc_getISOCountries(); *country; ++country) {
      const std::string locale = std::string("und_") + *country;
      result->emplace(uloc_getISO3Country(locale.c_str()), *country);
    }
    return result;
  }();
  return *table;
}

std::u16string ToUtf16(const std::string& text) {
  std::u16string result(text.size() + 1, u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(reinterpret_cast<UChar*>(result.data()), static_cast<int32_t>(result.size()),
                &length, text.c_str(), static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) throw std::runtime_error("text is not UTF-8");
  result.resize(length);
  return result;
}

std::string ToUtf8(const UChar* text, int32_t length) {
  std::string result(static_cast<std::size_t>(length) * 4 + 1, '\0');
  int32_t written = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8(result.data(), static_cast<int32_t>(result.size()), &written, text, length, &status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU could not convert a formatted price");
  result.resize(written);
  return result;
}

}  // namespace

std::optional<std::string> StorefrontCurrency(const std::string& storefront) {
  const auto& table = Alpha3ToAlpha2();
  auto it = table.find(storefront);
  if (it == table.end()) return std::nullopt;
  // Every purchase asks, inside the store's decision; ICU's answer for a country does not change
  // within a process, so each thread keeps the answers it has had (one per country at most).
  thread_local std::map<std::string, std::optional<std::string>, std::less<>> known;
  if (auto found = known.find(storefront); found != known.end()) return found->second;
  UChar buffer[4] = {};
  UErrorCode status = U_ZERO_ERROR;
  const std::string locale = "und_" + it->second;
  const int32_t length = ucurr_forLocale(locale.c_str(), buffer, 4, &status);
  if (U_FAILURE(status) || length != 3) return known[storefront] = std::nullopt;
  return known[storefront] = ToUtf8(buffer, length);
}

namespace {

// One ICU currency formatter per locale and currency, made at first use and kept. ICU's C
// formatters are not safe for concurrent use, so each is used under its own lock.
class CurrencyFormatter {
 public:
  CurrencyFormatter(const std::string& currencyCode, const std::string& locale)
      : format_(nullptr, &unum_close) {
    UErrorCode status = U_ZERO_ERROR;
    format_.reset(unum_open(UNUM_CURRENCY, nullptr, 0, locale.c_str(), nullptr, &status));
    if (U_FAILURE(status)) throw std::runtime_error("ICU has no currency format for " + locale);
    const std::u16string currency = ToUtf16(currencyCode);
    unum_setTextAttribute(format_.get(), UNUM_CURRENCY_CODE,
                          reinterpret_cast<const UChar*>(currency.c_str()),
                          static_cast<int32_t>(currency.size()), &status);
  }

  std::string format(const std::string& decimal) {
    UChar buffer[128];
    UErrorCode status = U_ZERO_ERROR;
    std::lock_guard lock(mutex_);
    const int32_t length =
        unum_formatDecimal(format_.get(), decimal.c_str(), static_cast<int32_t>(decimal.size()),
                           buffer, 128, nullptr, &status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU could not format the price " + decimal);
    return ToUtf8(buffer, length);
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<UNumberFormat, decltype(&unum_close)> format_;
};

CurrencyFormatter& FormatterFor(const std::string& currencyCode, const std::string& locale) {
  // Never destroyed, as the country table above.
  static auto* mutex = new std::mutex();
  static auto* formatters = new std::map<std::string, std::unique_ptr<CurrencyFormatter>>();
  const std::string key = locale + '@' + currencyCode;
  std::lock_guard lock(*mutex);
  auto& formatter = (*formatters)[key];
  if (!formatter) formatter = std::make_unique<CurrencyFormatter>(currencyCode, locale);
  return *formatter;
}

}  // namespace

std::string FormatPrice(const foundation::Decimal& price, const std::string& currencyCode,
                        const std::string& locale) {
  return FormatterFor(currencyCode, locale).format(price.stringValue());
}

std::optional<std::int64_t> PriceInMilliunits(const foundation::Decimal& price,
                                              std::int64_t quantity) {
  const std::string& text = price.stringValue();
  const bool negative = text.starts_with('-');
  const std::string_view digits = std::string_view(text).substr(negative ? 1 : 0);
  const auto dot = digits.find('.');
  const std::string_view whole = digits.substr(0, dot);
  std::string fraction(dot == std::string_view::npos ? "" : digits.substr(dot + 1, 3));
  fraction.resize(3, '0');
  std::int64_t units = 0;
  std::int64_t thousandths = 0;
  if (std::from_chars(whole.data(), whole.data() + whole.size(), units).ec != std::errc())
    return std::nullopt;  // a valid decimal's whole part is digits: only overflow lands here
  std::from_chars(fraction.data(), fraction.data() + fraction.size(), thousandths);
  std::int64_t amount = 0;
  if (__builtin_mul_overflow(units, 1000, &amount) ||
      __builtin_add_overflow(amount, thousandths, &amount) ||
      __builtin_mul_overflow(amount, quantity, &amount))
    return std::nullopt;
  return negative ? -amount : amount;
}

}  // namespace local_store
