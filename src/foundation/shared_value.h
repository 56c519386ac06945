#pragma once

#include <concepts>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/base64.h"

namespace foundation {

// A value whose copies share one immutable instance, as Foundation's String and Data share their
// storage: a copy costs a count, not the text, and a change gives the changed copy a new
// instance. A transaction's signed texts are made once and shared by the store's history, the
// purchase's answer and the app's cache. The instance is never written once shared, so copies
// may be read on any thread.
template <class Value>
class SharedValue {
 public:
  using value_type = typename Value::value_type;

  SharedValue() = default;
  SharedValue(Value value) : shared_(std::make_shared<const Value>(std::move(value))) {}
  SharedValue(const char* text)
    requires std::same_as<Value, std::string>
      : SharedValue(Value(text)) {}

  SharedValue& operator=(Value value) {
    shared_ = std::make_shared<const Value>(std::move(value));
    return *this;
  }
  // Anything a Value is made from, such as a literal text.
  template <class From>
    requires(!std::same_as<std::remove_cvref_t<From>, SharedValue> &&
             !std::same_as<std::remove_cvref_t<From>, Value> && std::constructible_from<Value, From>)
  SharedValue& operator=(From&& from) {
    return *this = Value(std::forward<From>(from));
  }

  const Value& value() const { return shared_ ? *shared_ : Empty(); }
  operator const Value&() const { return value(); }
  operator std::string_view() const
    requires std::same_as<Value, std::string>
  {
    return value();
  }

  auto begin() const { return value().begin(); }
  auto end() const { return value().end(); }
  auto data() const { return value().data(); }
  std::size_t size() const { return value().size(); }
  bool empty() const { return value().empty(); }

  // The changes a caller makes, each giving this copy a new instance.
  template <class Iterator>
  void assign(Iterator first, Iterator last) {
    *this = Value(first, last);
  }
  void clear() { shared_.reset(); }
  template <class Tail>
  SharedValue& operator+=(const Tail& tail) {
    Value joined = value();
    joined += tail;
    return *this = std::move(joined);
  }

  friend bool operator==(const SharedValue& a, const SharedValue& b) {
    return a.shared_ == b.shared_ || a.value() == b.value();
  }
  template <class Other>
    requires(!std::same_as<Other, SharedValue>) &&
            requires(const Value& value, const Other& other) { value == other; }
  friend bool operator==(const SharedValue& a, const Other& b) {
    return a.value() == b;
  }

 private:
  static const Value& Empty() {
    static const Value empty;
    return empty;
  }

  std::shared_ptr<const Value> shared_;
};

using SharedString = SharedValue<std::string>;
using SharedBytes = SharedValue<Bytes>;

}  // namespace foundation
