#pragma once

// The script strings of one environment's shared texts: each text's string is made once and
// taken by every answer that holds the text, for as long as a message holds it natively. Once
// none does, the string goes, and is freed with the last answer that holds it.

#include <node_api.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "script_values/shared_text.h"

namespace corvane {

class KeptTextStrings final : public SharedTextStrings {
 public:
  // Throws std::runtime_error when the holder of the strings cannot be made.
  explicit KeptTextStrings(napi_env env);
  KeptTextStrings(const KeptTextStrings&) = delete;
  KeptTextStrings& operator=(const KeptTextStrings&) = delete;
  ~KeptTextStrings();

  napi_value get(napi_env env, const SharedText& text) override;
  // Lets go of the strings of texts that no message holds any more, when some have gone since
  // the last sweep. In a handle scope of the script thread.
  void sweep();

 private:
  struct Entry {
    std::weak_ptr<const SharedText::Shared> text;
    std::uint32_t slot;
  };
  void store(std::uint32_t slot, napi_value value);

  napi_env env_;
  napi_ref holder_ = nullptr;  // an object whose element `slot` is the string of an entry
  std::unordered_map<const SharedText::Shared*, Entry> entries_;
  std::vector<std::uint32_t> freeSlots_;
  std::uint32_t slotCount_ = 0;
  std::uint64_t sweptAt_ = 0;
};

// While it lives, the answers this thread builds for `env` take that environment's kept strings,
// swept first; once the environment is being torn down, each answer makes its own.
class SharingTexts {
 public:
  explicit SharingTexts(napi_env env);

 private:
  static KeptTextStrings* Swept(napi_env env);
  SharedTextStrings::Building building_;
};

}  // namespace corvane
