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
  // the last sweep: a share of the slots at a time (kSweptPerCall), so that the end of a large
  // answer's texts is spread over loop turns instead of stalling one. True while the pass over
  // the slots is unfinished. In a handle scope of the script thread.
  bool sweep();

 private:
  struct Slot {
    std::weak_ptr<const SharedText::Shared> text;
    const SharedText::Shared* key = nullptr;  // none: free
    bool defined = false;                     // the holder has the slot's element
    void free() {
      text.reset();
      key = nullptr;
    }
  };
  void store(std::uint32_t slot, napi_value value);

  napi_env env_;
  napi_ref holder_ = nullptr;  // an object whose element `slot` is the string of a slot's text
  std::unordered_map<const SharedText::Shared*, std::uint32_t> slotOf_;
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> freeSlots_;
  // The count of released texts that the last whole pass over the slots began at, and the one
  // the pass under way began at; the next slot it looks at.
  std::uint64_t sweptAt_ = 0;
  std::uint64_t passFrom_ = 0;
  std::uint32_t cursor_ = 0;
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
