#include "binding/text_strings.h"

#include <new>
#include <stdexcept>
#include <string>

#include "binding/environment.h"
#include "script_values/conversions.h"

namespace corvane {

KeptTextStrings::KeptTextStrings(napi_env env) : env_(env), sweptAt_(SharedTextsReleased()) {
  napi_value holder = nullptr;
  if (napi_create_object(env, &holder) != napi_ok ||
      napi_create_reference(env, holder, 1, &holder_) != napi_ok) {
    throw std::runtime_error("cannot keep the strings of shared texts");
  }
}

KeptTextStrings::~KeptTextStrings() { napi_delete_reference(env_, holder_); }

void KeptTextStrings::store(std::uint32_t slot, napi_value value) {
  napi_value holder = nullptr;
  napi_get_reference_value(env_, holder_, &holder);
  // Defined rather than set, so that no indexed setter that script code put on
  // Object.prototype runs; configurable, so that a slot can be given to another text.
  const std::string key = std::to_string(slot);
  const napi_property_descriptor property = {
      key.c_str(), nullptr, nullptr, nullptr, nullptr, value, napi_default_jsproperty, nullptr};
  napi_define_properties(env_, holder, 1, &property);
}

napi_value KeptTextStrings::get(napi_env env, const SharedText& text) {
  const auto& shared = text.shared();
  if (env != env_) return StringToNapiValue(env, text.view());
  auto [found, added] = entries_.try_emplace(shared.get(), Entry{shared, 0});
  Entry& entry = found->second;
  if (!added && entry.text.lock() == shared) {
    napi_value holder = nullptr;
    napi_value value = nullptr;
    napi_get_reference_value(env_, holder_, &holder);
    // Read as the holder's own data property, so no getter of script code runs.
    napi_get_element(env_, holder, entry.slot, &value);
    return value;
  }
  // New, or a text gone since whose address this one took: its slot is taken over.
  if (added) {
    if (freeSlots_.empty()) {
      entry.slot = slotCount_++;
    } else {
      entry.slot = freeSlots_.back();
      freeSlots_.pop_back();
    }
  }
  entry.text = shared;
  napi_value value = nullptr;
  try {
    value = StringToNapiValue(env, text.view());
  } catch (...) {
    freeSlots_.push_back(entry.slot);
    entries_.erase(found);
    throw;
  }
  store(entry.slot, value);
  return value;
}

void KeptTextStrings::sweep() {
  const std::uint64_t released = SharedTextsReleased();
  if (released == sweptAt_) return;
  napi_value undefined = Undefined(env_);
  try {
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second.text.expired()) {
        freeSlots_.push_back(it->second.slot);
        store(it->second.slot, undefined);
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
    sweptAt_ = released;
  } catch (const std::bad_alloc&) {
    // No room to note a free slot: the rest waits for the next sweep.
  }
}

KeptTextStrings* SharingTexts::Swept(napi_env env) {
  BindingEnvironment* environment = BindingEnvironment::From(env);
  if (!environment) return nullptr;
  KeptTextStrings& strings = environment->textStrings();
  strings.sweep();
  return &strings;
}

SharingTexts::SharingTexts(napi_env env) : building_(Swept(env)) {}

}  // namespace corvane
