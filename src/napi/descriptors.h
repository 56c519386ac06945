#pragma once

// Property descriptors by what they define, and one call that defines a list of them.

#include <node_api.h>

#include <initializer_list>

namespace nodeapi {

// A function property: read-only, not enumerable, not configurable unless `attributes` say so.
inline napi_property_descriptor Method(const char* name, napi_callback callback,
                                       napi_property_attributes attributes = napi_default) {
  return {name, nullptr, callback, nullptr, nullptr, nullptr, attributes, nullptr};
}

// A getter and an optional setter.
inline napi_property_descriptor Accessor(const char* name, napi_callback getter,
                                         napi_callback setter,
                                         napi_property_attributes attributes = napi_default) {
  return {name, nullptr, nullptr, getter, setter, nullptr, attributes, nullptr};
}

// A value property named by a script value (a symbol, say).
inline napi_property_descriptor Value(napi_value key, napi_value value,
                                      napi_property_attributes attributes = napi_default) {
  return {nullptr, key, nullptr, nullptr, nullptr, value, attributes, nullptr};
}

// Defines `properties` on `object` in one step, in the order given.
inline napi_status DefineProperties(napi_env env, napi_value object,
                                    std::initializer_list<napi_property_descriptor> properties) {
  return napi_define_properties(env, object, properties.size(), properties.begin());
}

}  // namespace nodeapi
