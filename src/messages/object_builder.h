#pragma once

// The one set of rules by which every message writes itself as a script object: a fresh plain
// object whose properties are defined with one napi_define_properties call, in the order added,
// with napi_default attributes (read-only, not enumerable, not configurable). An absent optional
// field is still defined, with the value undefined.

#include <node_api.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "messages/message.h"
#include "script_values/conversions.h"
#include "script_values/shared_text.h"

namespace corvane {

class PropertyNames;

// Encoders open no handle scope of their own: the property names of one answer are made once, in
// the scope of the call that writes it, and reused until its outermost builder is done.
class ObjectBuilder {
 public:
  explicit ObjectBuilder(napi_env env);
  ~ObjectBuilder();
  ObjectBuilder(const ObjectBuilder&) = delete;
  ObjectBuilder& operator=(const ObjectBuilder&) = delete;

  ObjectBuilder& value(const char* name, napi_value value);
  // A short text is made once for all the answers built together: a product id or a bundle id
  // repeats in every transaction of a listing.
  ObjectBuilder& string(const char* name, const std::string& text);
  ObjectBuilder& string(const char* name, const std::optional<std::string>& text);
  // A literal (a type tag such as "VERIFIED"), kept as the property names are.
  ObjectBuilder& string(const char* name, const char* literal);
  ObjectBuilder& string(const char* name, const SharedText& text);
  ObjectBuilder& string(const char* name, const std::optional<SharedText>& text);
  ObjectBuilder& number(const char* name, const Number& number);
  ObjectBuilder& number(const char* name, const std::optional<Number>& number);
  ObjectBuilder& boolean(const char* name, bool value);
  // An enumeration, written by its converter, <Enumeration>ToNapiValueWithEnv.
  template <class E>
  requires std::is_enum_v<E> ObjectBuilder& enumeration(const char* name, E value,
                                                        void (*converter)(E, napi_env,
                                                                          napi_value*)) {
    napi_value result = nullptr;
    converter(value, env_, &result);
    return this->value(name, result);
  }
  // A nested message; none gives undefined.
  ObjectBuilder& object(const char* name, const ToNapiConvertibleObject* message);
  template <class M>
  ObjectBuilder& object(const char* name, const std::shared_ptr<M>& message) {
    return object(name, static_cast<const ToNapiConvertibleObject*>(message.get()));
  }
  // An array of the messages' values, in list order.
  template <class M>
  ObjectBuilder& list(const char* name, const std::vector<std::shared_ptr<M>>& messages) {
    napi_value array = nullptr;
    napi_create_array_with_length(env_, messages.size(), &array);
    for (std::size_t i = 0; i < messages.size(); ++i) {
      napi_value element = nullptr;
      if (messages[i]) {
        messages[i]->toNapiValue(env_, &element);
      } else {
        element = Undefined(env_);
      }
      setElement(array, static_cast<uint32_t>(i), element);
    }
    return value(name, array);
  }

  // Creates the object, defines every property at once and writes it into `result`.
  void build(napi_value* result);

 private:
  // napi_set_element, with the names kept out of reach of script code that it may run (an
  // indexed setter on Array.prototype): names made in that code's handle scope would not outlive
  // it.
  void setElement(napi_value array, uint32_t index, napi_value element);
  napi_value text(const std::string& text);

  // The widest message, a transaction, has 22 properties.
  static constexpr std::size_t kCapacity = 32;

  napi_env env_;
  PropertyNames* names_;  // none when this builder makes its names itself
  std::size_t count_ = 0;
  std::array<napi_property_descriptor, kCapacity> properties_;
};

// Keeps the property names that answers take while it lives, for answers built one after another
// in the handle scope it was made in (the loop settling several calls at once), so that each
// name is taken once for all of them. Script code that runs between those answers goes in a
// ScriptRuns section: an answer that code builds makes its names in a handle scope of its own,
// so they are not kept.
class SharedPropertyNames {
 public:
  explicit SharedPropertyNames(napi_env env);
  ~SharedPropertyNames();
  SharedPropertyNames(const SharedPropertyNames&) = delete;
  SharedPropertyNames& operator=(const SharedPropertyNames&) = delete;

  class ScriptRuns {
   public:
    ScriptRuns();
    ~ScriptRuns();
    ScriptRuns(const ScriptRuns&) = delete;
    ScriptRuns& operator=(const ScriptRuns&) = delete;

   private:
    bool wasSuspended_;
  };
};

// One arm of a union message: the discriminator value that names it and the arm, or none.
struct UnionArm {
  std::int64_t type;
  const ToNapiConvertibleObject* arm;
};

// A union adds no object of its own: the arm that `type` names writes itself into the caller's
// slot. Arms are tested in the order given. A type that names no arm, or names an arm that is
// none, writes undefined, so the slot always holds a defined value.
void WriteUnionArm(napi_env env, napi_value* result, std::int64_t type,
                   std::initializer_list<UnionArm> arms);

}  // namespace corvane
