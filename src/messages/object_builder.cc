#include "messages/object_builder.h"

#include <charconv>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace corvane {

// Property names as script strings. One answer names the same few properties thousands of times,
// and making a name from UTF-8 interns it anew each time. The names are kept from the first
// builder of an answer until that outermost builder is done, so they never outlive the handle
// scope they were made in. Keyed by the address of the name's literal.
class PropertyNames {
 public:
  // Whether this builder may use the cache: only builders of the environment that opened it,
  // and none while script code runs in the middle of an answer.
  bool enter(napi_env env) {
    if (depth_++ == 0) env_ = env;
    return env == env_ && !suspended_;
  }
  // Returns the previous state.
  bool suspend(bool suspended) { return std::exchange(suspended_, suspended); }
  void leave() {
    if (--depth_ == 0) {
      // Only the slots this answer filled: clearing the whole table costs a small answer more
      // than building it.
      for (std::size_t i = 0; i < filled_; ++i) slots_[filledIndexes_[i]] = {};
      filled_ = 0;
      env_ = nullptr;
    }
  }

  napi_value get(napi_env env, const char* name) {
    std::size_t index = (reinterpret_cast<std::uintptr_t>(name) >> 3) % kSlots;
    for (std::size_t probe = 0; probe < kSlots; ++probe, index = (index + 1) % kSlots) {
      Slot& slot = slots_[index];
      if (slot.name == name) return slot.value;
      if (slot.name == nullptr) {
        napi_create_string_utf8(env, name, NAPI_AUTO_LENGTH, &slot.value);
        slot.name = name;
        filledIndexes_[filled_++] = static_cast<std::uint16_t>(index);
        return slot.value;
      }
    }
    napi_value value = nullptr;  // full: far more names than any answer has
    napi_create_string_utf8(env, name, NAPI_AUTO_LENGTH, &value);
    return value;
  }

 private:
  static constexpr std::size_t kSlots = 256;
  struct Slot {
    const char* name = nullptr;
    napi_value value = nullptr;
  };
  napi_env env_ = nullptr;
  int depth_ = 0;
  bool suspended_ = false;
  std::array<Slot, kSlots> slots_{};
  std::array<std::uint16_t, kSlots> filledIndexes_{};
  std::size_t filled_ = 0;
};

namespace {
thread_local PropertyNames propertyNames;
}  // namespace

std::string DefaultDescription(const char* className, const void* address) {
  // "<%s: %p>", without printf's format parsing: every completion logs one of these.
  char hex[2 + 2 * sizeof(std::uintptr_t)];
  const auto end =
      std::to_chars(hex, hex + sizeof hex, reinterpret_cast<std::uintptr_t>(address), 16).ptr;
  std::string text;
  text.reserve(std::strlen(className) + (end - hex) + 6);
  text.append("<").append(className).append(": ");
  if (address) {
    text.append("0x").append(hex, end);
  } else {
    text.append("(nil)");
  }
  text.append(">");
  return text;
}

std::string ToNapiConvertibleObject::description() const {
  return DefaultDescription(className(), this);
}

ObjectBuilder::ObjectBuilder(napi_env env) : env_(env), names_(&propertyNames) {
  if (!names_->enter(env)) names_ = nullptr;
}

ObjectBuilder::~ObjectBuilder() { propertyNames.leave(); }

void ObjectBuilder::setElement(napi_value array, uint32_t index, napi_value element) {
  const bool was = propertyNames.suspend(true);
  napi_set_element(env_, array, index, element);
  propertyNames.suspend(was);
}

ObjectBuilder& ObjectBuilder::value(const char* name, napi_value value) {
  if (count_ == kCapacity) throw std::length_error("too many properties for one object");
  napi_property_descriptor& property = properties_[count_++];
  property = {nullptr, nullptr, nullptr, nullptr, nullptr, value, napi_default, nullptr};
  if (names_) {
    property.name = names_->get(env_, name);
  } else {
    property.utf8name = name;
  }
  return *this;
}

ObjectBuilder& ObjectBuilder::string(const char* name, const std::string& text) {
  return value(name, StringToNapiValue(env_, text));
}

ObjectBuilder& ObjectBuilder::string(const char* name, const std::optional<std::string>& text) {
  return value(name, text ? StringToNapiValue(env_, *text) : Undefined(env_));
}

ObjectBuilder& ObjectBuilder::string(const char* name, const char* text) {
  napi_value result = nullptr;
  napi_create_string_utf8(env_, text, NAPI_AUTO_LENGTH, &result);
  return value(name, result);
}

ObjectBuilder& ObjectBuilder::number(const char* name, const Number& number) {
  return value(name, NumberToNapiValue(env_, number));
}

ObjectBuilder& ObjectBuilder::number(const char* name, const std::optional<Number>& number) {
  return value(name, number ? NumberToNapiValue(env_, *number) : Undefined(env_));
}

ObjectBuilder& ObjectBuilder::boolean(const char* name, bool flag) {
  napi_value result = nullptr;
  BooleanToNapiValueWithEnv(flag, env_, &result);
  return value(name, result);
}

ObjectBuilder& ObjectBuilder::object(const char* name, const ToNapiConvertibleObject* message) {
  napi_value result = Undefined(env_);
  if (message) message->toNapiValue(env_, &result);
  return value(name, result);
}

void ObjectBuilder::build(napi_value* result) {
  napi_create_object(env_, result);
  napi_define_properties(env_, *result, count_, properties_.data());
}

void WriteUnionArm(napi_env env, napi_value* result, std::int64_t type,
                   std::initializer_list<UnionArm> arms) {
  for (const UnionArm& candidate : arms) {
    if (candidate.type != type) continue;
    if (candidate.arm) {
      candidate.arm->toNapiValue(env, result);
      return;
    }
    break;
  }
  *result = Undefined(env);
}

}  // namespace corvane
