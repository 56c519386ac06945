#include "messages/object_builder.h"

#include <charconv>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

// The short texts of the answers built together, found by their bytes. An answer's texts are
// many and mostly short, so the table is open addressing over slots twice the texts it keeps,
// with the kept bytes copied end to end into one buffer: once the buffers have grown, keeping a
// text allocates nothing and forgetting them all frees nothing, where a node-based map allocated
// a node and a key for each and freed them after every batch.
class ShortTexts {
 public:
  napi_value get(napi_env env, std::string_view text) {
    if (slots_.empty()) slots_.resize(kSlots);
    const std::size_t hash = std::hash<std::string_view>()(text);
    // Never full: at most half the slots are filled.
    for (std::size_t index = hash & (kSlots - 1);; index = (index + 1) & (kSlots - 1)) {
      Slot& slot = slots_[index];
      if (!slot.value) {
        napi_value value = StringToNapiValue(env, text);
        if (filled_.size() < kKept) {
          const std::size_t offset = bytes_.size();
          bytes_.append(text);
          filled_.push_back(static_cast<std::uint16_t>(index));
          slot = {hash, offset, text.size(), value};
        }
        return value;
      }
      if (slot.hash == hash && slot.length == text.size() &&
          std::memcmp(bytes_.data() + slot.offset, text.data(), text.size()) == 0) {
        return slot.value;
      }
    }
  }

  // Only the slots filled since the last clear.
  void clear() {
    for (const std::uint16_t index : filled_) slots_[index].value = nullptr;
    filled_.clear();
    bytes_.clear();
  }

 private:
  static constexpr std::size_t kKept = 1024;
  static constexpr std::size_t kSlots = 2 * kKept;
  struct Slot {
    std::size_t hash = 0;
    std::size_t offset = 0;  // in bytes_
    std::size_t length = 0;
    napi_value value = nullptr;  // none: free
  };
  std::vector<Slot> slots_;  // made at the first text, so that a thread that builds none has none
  std::vector<std::uint16_t> filled_;
  std::string bytes_;
};

// Property names as script strings. One answer names the same few properties thousands of times,
// and making a name from its text makes a new string, which the engine then has to hash and look
// up in its table of property names each time it defines a property by it. So each name is made
// once per environment and kept in a holder object that a reference keeps alive: an answer takes
// it from there, once, and reuses it until that outermost builder (or SharedPropertyNames) is
// done, so no value outlives the handle scope it was taken in. Keyed by the address of the name's
// literal. Only the first environment of the thread keeps names; any other makes them per answer.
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
      for (std::size_t i = 0; i < filled_; ++i) slots_[filledIndexes_[i]].value = nullptr;
      filled_ = 0;
      texts_.clear();
      env_ = nullptr;
      holder_ = nullptr;
    }
  }

  // A short text of this answer (or of the answers built together), made once for all of them.
  // The first 1,024 are kept: the texts that repeat (a listing's product and bundle ids)
  // come early, and past that the texts are mostly each its own (a catalogue's names and ids),
  // where keeping them would cost more than it saves.
  napi_value text(napi_env env, std::string_view text) { return texts_.get(env, text); }

  napi_value get(napi_env env, const char* name) {
    std::size_t index = (reinterpret_cast<std::uintptr_t>(name) >> 3) % kSlots;
    for (std::size_t probe = 0; probe < kSlots; ++probe, index = (index + 1) % kSlots) {
      Slot& slot = slots_[index];
      if (slot.name != name && slot.name != nullptr) continue;
      if (slot.name == name && slot.value) return slot.value;
      slot.name = name;
      slot.value = take(env, slot);
      filledIndexes_[filled_++] = static_cast<std::uint16_t>(index);
      return slot.value;
    }
    return make(env, name);  // full: far more names than any answer has
  }

 private:
  static constexpr std::size_t kSlots = 256;
  struct Slot {
    const char* name = nullptr;
    std::uint32_t kept = 0;      // its index in the holder plus one; 0: not kept
    napi_value value = nullptr;  // this answer's
  };

  static napi_value make(napi_env env, const char* name) {
    napi_value value = nullptr;
    napi_create_string_latin1(env, name, NAPI_AUTO_LENGTH, &value);  // names are ASCII
    return value;
  }

  // The slot's name from the holder, kept there first if it is not yet.
  napi_value take(napi_env env, Slot& slot) {
    napi_value holder = this->holder(env);
    if (!holder) return make(env, slot.name);
    napi_value value = nullptr;
    if (slot.kept) {
      napi_get_element(env, holder, slot.kept - 1, &value);
      return value;
    }
    value = make(env, slot.name);
    // Defined rather than set, so that no indexed setter script code put on Object.prototype
    // runs, and read back as the holder's own property, so that no getter does. Plain data
    // attributes keep the holder's elements a fast array rather than a dictionary.
    const std::string key = std::to_string(kept_);
    const napi_property_descriptor property = {
        key.c_str(), nullptr, nullptr, nullptr, nullptr, value, napi_default_jsproperty, nullptr};
    if (napi_define_properties(env, holder, 1, &property) == napi_ok) slot.kept = ++kept_;
    return value;
  }

  // The holder of the kept names, or none for an environment other than the one that keeps them.
  napi_value holder(napi_env env) {
    if (holder_) return holder_;
    if (!keptEnv_) {
      napi_value holder = nullptr;
      if (napi_create_object(env, &holder) != napi_ok) return nullptr;
      if (napi_create_reference(env, holder, 1, &keptRef_) != napi_ok) return nullptr;
      if (napi_add_env_cleanup_hook(env, Forget, this) != napi_ok) {
        napi_delete_reference(env, keptRef_);
        keptRef_ = nullptr;
        return nullptr;
      }
      keptEnv_ = env;
    }
    if (env != keptEnv_) return nullptr;
    napi_get_reference_value(env, keptRef_, &holder_);
    return holder_;
  }

  // The environment is going: its names go with it.
  static void Forget(void* data) {
    auto* names = static_cast<PropertyNames*>(data);
    napi_delete_reference(names->keptEnv_, names->keptRef_);
    names->keptRef_ = nullptr;
    names->keptEnv_ = nullptr;
    names->kept_ = 0;
    for (Slot& slot : names->slots_) slot.kept = 0;
  }

  napi_env env_ = nullptr;
  int depth_ = 0;
  bool suspended_ = false;
  napi_value holder_ = nullptr;  // this answer's
  napi_env keptEnv_ = nullptr;
  napi_ref keptRef_ = nullptr;
  std::uint32_t kept_ = 0;
  std::array<Slot, kSlots> slots_{};
  std::array<std::uint16_t, kSlots> filledIndexes_{};
  std::size_t filled_ = 0;
  ShortTexts texts_;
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

SharedPropertyNames::SharedPropertyNames(napi_env env) { propertyNames.enter(env); }

SharedPropertyNames::~SharedPropertyNames() { propertyNames.leave(); }

SharedPropertyNames::ScriptRuns::ScriptRuns() : wasSuspended_(propertyNames.suspend(true)) {}

SharedPropertyNames::ScriptRuns::~ScriptRuns() { propertyNames.suspend(wasSuspended_); }

ObjectBuilder::ObjectBuilder(napi_env env) : env_(env), names_(&propertyNames) {
  if (!names_->enter(env)) names_ = nullptr;
}

ObjectBuilder::~ObjectBuilder() { propertyNames.leave(); }

void ObjectBuilder::setElement(napi_value array, uint32_t index, napi_value element) {
  const SharedPropertyNames::ScriptRuns scriptRuns;
  napi_set_element(env_, array, index, element);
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

napi_value ObjectBuilder::text(const std::string& text) {
  // Long texts rarely repeat, and hashing them would cost more than it saves.
  constexpr std::size_t kLongestShared = 64;
  if (names_ && text.size() <= kLongestShared) return names_->text(env_, text);
  return StringToNapiValue(env_, text);
}

ObjectBuilder& ObjectBuilder::string(const char* name, const std::string& text) {
  return value(name, this->text(text));
}

ObjectBuilder& ObjectBuilder::string(const char* name, const std::optional<std::string>& text) {
  return value(name, text ? this->text(*text) : Undefined(env_));
}

ObjectBuilder& ObjectBuilder::string(const char* name, const char* literal) {
  if (names_) return value(name, names_->get(env_, literal));
  napi_value result = nullptr;
  napi_create_string_utf8(env_, literal, NAPI_AUTO_LENGTH, &result);
  return value(name, result);
}

ObjectBuilder& ObjectBuilder::string(const char* name, const SharedText& text) {
  return value(name, text.toNapiValue(env_));
}

ObjectBuilder& ObjectBuilder::string(const char* name, const std::optional<SharedText>& text) {
  return value(name, text ? text->toNapiValue(env_) : Undefined(env_));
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
