#include "script_values/shared_text.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "script_values/conversions.h"

namespace corvane {
namespace {

std::atomic<std::uint64_t> released{0};
thread_local SharedTextStrings* building = nullptr;

// The live shared texts by their source and form, so that a listing converted again after a
// change shares the texts of the one before. Entries leave as their texts do.
struct Registry {
  using Key = std::pair<const void*, bool>;  // the source, and whether the text is made from it
  struct KeyHash {
    std::size_t operator()(const Key& key) const {
      return std::hash<const void*>()(key.first) ^ static_cast<std::size_t>(key.second);
    }
  };
  std::mutex mutex;
  std::unordered_map<Key, std::weak_ptr<const SharedText::Shared>, KeyHash> texts;
};

Registry& registry() {
  static auto* kept = new Registry;  // never freed: texts may go after static destructors
  return *kept;
}

}  // namespace

struct SharedText::Shared {
  std::shared_ptr<const void> owner;  // keeps `text` (or the source it was made from)
  std::string made;                   // the text, when it is made from the source
  std::string_view text;
  // Worked out where the text is made, a worker for an answer's signed texts.
  ScriptStringForm form;
  bool registered = false;
  Registry::Key key{};

  ~Shared() {
    if (registered) {
      Registry& texts = registry();
      std::lock_guard lock(texts.mutex);
      // A text made again since this one lost its last holder has its own entry.
      if (auto found = texts.texts.find(key); found != texts.texts.end() && found->second.expired())
        texts.texts.erase(found);
    }
    released.fetch_add(1, std::memory_order_relaxed);
  }
};

namespace {

template <class Fill>
std::shared_ptr<const SharedText::Shared> Registered(Registry::Key key, Fill&& fill) {
  Registry& texts = registry();
  {
    std::lock_guard lock(texts.mutex);
    if (auto found = texts.texts.find(key); found != texts.texts.end()) {
      if (auto shared = found->second.lock()) return shared;
    }
  }
  // Made outside the lock (a base64 form takes a while), so that conversions on other threads
  // do not wait; of two made at once, the first registered is kept.
  auto made = std::make_shared<SharedText::Shared>();
  fill(*made);
  made->key = key;
  std::lock_guard lock(texts.mutex);
  auto& entry = texts.texts[key];
  if (auto shared = entry.lock()) return shared;
  made->registered = true;
  entry = made;
  return made;
}

}  // namespace

SharedText::SharedText(std::string text) {
  auto shared = std::make_shared<Shared>();
  shared->made = std::move(text);
  shared->text = shared->made;
  shared->form = ScriptStringFormOf(shared->text);
  shared_ = std::move(shared);
}

SharedText SharedText::Of(std::shared_ptr<const void> owner, std::string_view text) {
  if (!owner) return SharedText(std::string(text));
  return SharedText(Registered({text.data(), false}, [&](Shared& shared) {
    shared.owner = std::move(owner);
    shared.text = text;
    shared.form = ScriptStringFormOf(text);
  }));
}

SharedText SharedText::MadeFrom(std::shared_ptr<const void> owner, const void* source,
                                const std::function<std::string()>& make) {
  if (!owner) return SharedText(make());
  return SharedText(Registered({source, true}, [&](Shared& shared) {
    shared.owner = std::move(owner);
    shared.made = make();
    shared.text = shared.made;
    shared.form = ScriptStringFormOf(shared.text);
  }));
}

std::string_view SharedText::view() const { return shared_ ? shared_->text : std::string_view(); }

napi_value SharedText::toNapiValue(napi_env env) const {
  if (building && shared_) return building->get(env, *this);
  return newNapiValue(env);
}

napi_value SharedText::newNapiValue(napi_env env) const {
  if (!shared_) return StringToNapiValue(env, std::string_view());
  return StringToNapiValue(env, shared_->text, shared_->form);
}

std::uint64_t SharedTextsReleased() { return released.load(std::memory_order_relaxed); }

SharedTextStrings::Building::Building(SharedTextStrings* strings) : previous_(building) {
  building = strings;
}

SharedTextStrings::Building::~Building() { building = previous_; }

}  // namespace corvane
