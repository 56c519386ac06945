#include "binding/text_strings.h"

#include <algorithm>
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

void KeptTextStrings::store(std::uint32_t index, napi_value value) {
  napi_value holder = nullptr;
  napi_get_reference_value(env_, holder_, &holder);
  Slot& slot = slots_[index];
  if (slot.defined) {
    // An own writable data property: setting it runs no setter of script code, and costs less
    // than defining it by a name made from the index.
    napi_set_element(env_, holder, index, value);
    return;
  }
  // Defined rather than set, so that no indexed setter that script code put on
  // Object.prototype runs; writable and configurable, so that a slot can be given to another
  // text.
  const std::string key = std::to_string(index);
  const napi_property_descriptor property = {
      key.c_str(), nullptr, nullptr, nullptr, nullptr, value, napi_default_jsproperty, nullptr};
  slot.defined = napi_define_properties(env_, holder, 1, &property) == napi_ok;
}

napi_value KeptTextStrings::get(napi_env env, const SharedText& text) {
  const auto& shared = text.shared();
  if (env != env_) return text.newNapiValue(env);
  auto [found, added] = slotOf_.try_emplace(shared.get(), 0);
  if (!added) {
    Slot& slot = slots_[found->second];
    if (slot.text.lock() == shared) {
      napi_value holder = nullptr;
      napi_value value = nullptr;
      napi_get_reference_value(env_, holder_, &holder);
      // Read as the holder's own data property, so no getter of script code runs.
      napi_get_element(env_, holder, found->second, &value);
      return value;
    }
  }
  // New, or a text gone since whose address this one took: its slot is taken over.
  if (added) {
    try {
      if (freeSlots_.empty()) {
        slots_.emplace_back();
        found->second = static_cast<std::uint32_t>(slots_.size() - 1);
      } else {
        found->second = freeSlots_.back();
        freeSlots_.pop_back();
      }
    } catch (...) {
      slotOf_.erase(found);
      throw;
    }
  }
  const std::uint32_t index = found->second;
  slots_[index].text = shared;
  slots_[index].key = shared.get();
  napi_value value = nullptr;
  try {
    value = text.newNapiValue(env);
    store(index, value);
  } catch (...) {
    // The slot's string is not this text's: the slot goes back, its entry with it.
    slots_[index].free();
    slotOf_.erase(found);
    freeSlots_.push_back(index);
    throw;
  }
  return value;
}

bool KeptTextStrings::sweep() {
  constexpr std::uint32_t kSweptPerCall = 256;
  if (cursor_ == 0) {
    const std::uint64_t released = SharedTextsReleased();
    if (released == sweptAt_) return false;
    passFrom_ = released;
  }
  napi_value undefined = Undefined(env_);
  const auto end =
      static_cast<std::uint32_t>(std::min<std::size_t>(slots_.size(), cursor_ + kSweptPerCall));
  try {
    for (; cursor_ < end; ++cursor_) {
      Slot& slot = slots_[cursor_];
      if (!slot.key || !slot.text.expired()) continue;
      store(cursor_, undefined);
      freeSlots_.push_back(cursor_);
      slotOf_.erase(slot.key);
      slot.free();
    }
  } catch (const std::bad_alloc&) {
    // No room to note a free slot: the rest waits for the next sweep.
    return true;
  }
  if (cursor_ < slots_.size()) return true;
  cursor_ = 0;
  sweptAt_ = passFrom_;
  return false;
}

KeptTextStrings* SharingTexts::Swept(napi_env env) {
  BindingEnvironment* environment = BindingEnvironment::From(env);
  if (!environment) return nullptr;
  KeptTextStrings& strings = environment->textStrings();
  if (strings.sweep()) environment->sweepSoon();
  return &strings;
}

SharingTexts::SharingTexts(napi_env env) : building_(Swept(env)) {}

}  // namespace corvane
