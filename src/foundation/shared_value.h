#pragma once

#include <algorithm>
#include <concepts>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/base64.h"

namespace foundation {

// A value whose copies share one immutable instance, as Foundation's String and Data share their
// storage: a copy costs a count, not the elements, and a change gives the changed copy a new
// instance. A transaction's signed texts are made once and shared by the store's history, the
// purchase's answer and the app's cache. The elements are never written once shared, so copies
// may be read on any thread.
template <class Value>
class SharedValue {
 public:
  using value_type = typename Value::value_type;

  SharedValue() = default;
  SharedValue(Value value) {
    auto owned = std::make_shared<const Value>(std::move(value));
    elements_ = std::span<const value_type>(owned->data(), owned->size());
    owner_ = std::move(owned);
  }
  SharedValue(const char* text) requires std::same_as<Value, std::string>
      : SharedValue(Value(text)) {}
  // Elements that `owner` keeps, such as a piece of a larger block.
  SharedValue(std::shared_ptr<const void> owner, std::span<const value_type> elements)
      : owner_(std::move(owner)), elements_(elements) {}

  SharedValue& operator=(Value value) { return *this = SharedValue(std::move(value)); }
  // Anything a Value is made from, such as a literal text.
  template <class From>
  requires(!std::same_as<std::remove_cvref_t<From>, SharedValue> &&
           !std::same_as<std::remove_cvref_t<From>, Value> &&
           std::constructible_from<Value, From>) SharedValue&
  operator=(From&& from) {
    return *this = Value(std::forward<From>(from));
  }

  // A copy of the elements, for callers that need a Value of their own.
  Value value() const { return Value(begin(), end()); }
  operator Value() const { return value(); }
  operator std::string_view() const requires std::same_as<Value, std::string> {
    return {data(), size()};
  }

  // What keeps the elements: the identity of one instance, for caches of what is made from it.
  const std::shared_ptr<const void>& owner() const { return owner_; }

  const value_type* begin() const { return elements_.data(); }
  const value_type* end() const { return elements_.data() + elements_.size(); }
  const value_type* data() const { return elements_.data(); }
  std::size_t size() const { return elements_.size(); }
  bool empty() const { return elements_.empty(); }

  // The changes a caller makes, each giving this copy a new instance.
  template <class Iterator>
  void assign(Iterator first, Iterator last) {
    *this = Value(first, last);
  }
  void clear() { *this = SharedValue(); }
  template <class Tail>
  SharedValue& operator+=(const Tail& tail) {
    Value joined = value();
    joined += tail;
    return *this = std::move(joined);
  }

  friend bool operator==(const SharedValue& a, const SharedValue& b) {
    return std::ranges::equal(a.elements_, b.elements_);
  }
  friend bool operator==(const SharedValue& a, const Value& b) {
    return std::ranges::equal(a.elements_, b);
  }
  friend bool operator==(const SharedValue& a,
                         const char* b) requires std::same_as<Value, std::string> {
    return std::string_view(a) == b;
  }

 private:
  std::shared_ptr<const void> owner_;
  std::span<const value_type> elements_;
};

using SharedString = SharedValue<std::string>;
using SharedBytes = SharedValue<Bytes>;

}  // namespace foundation
