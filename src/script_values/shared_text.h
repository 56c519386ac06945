#pragma once

// Texts that many answers hold, such as a transaction's signed text: one native copy, shared by
// every message made from the same source while one of them lives, and one script string per
// environment, taken by every answer that environment builds until no message holds the text.

#include <node_api.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace corvane {

class SharedText {
 public:
  // The native copy and its identity, shared by every SharedText of one text.
  struct Shared;

  SharedText() = default;
  // A text of its own: shared by the copies of this value only.
  SharedText(std::string text);
  SharedText(const char* text) : SharedText(std::string(text)) {}
  // A text as `owner` keeps it (the store's copy of a signed text): messages made from it while
  // one of them lives share one value, and its script strings.
  static SharedText Of(std::shared_ptr<const void> owner, std::string_view text);
  // A text made from the bytes at `source`, which `owner` keeps (the base64 form of a record's
  // JSON, say): `make` runs only when no message made from the same source is alive.
  static SharedText MadeFrom(std::shared_ptr<const void> owner, const void* source,
                             const std::function<std::string()>& make);

  std::string_view view() const;
  // What the caches of script strings look up; none for the empty text.
  const std::shared_ptr<const Shared>& shared() const { return shared_; }

  // The text as a script string, as StringToNapiValue writes it: the environment's kept string
  // while a SharedTextStrings::Building of it is open, else a new one.
  napi_value toNapiValue(napi_env env) const;
  // A new script string of the text, as StringToNapiValue writes it.
  napi_value newNapiValue(napi_env env) const;

  friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }

 private:
  explicit SharedText(std::shared_ptr<const Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<const Shared> shared_;
};

// Counts the shared texts that no message holds any more: a cache of their script strings
// compares it with the count it last swept at.
std::uint64_t SharedTextsReleased();

// The script strings an environment keeps for shared texts, implemented by the binding, which
// owns the environment's state. Building marks the answers being built on this thread.
class SharedTextStrings {
 public:
  // The script string of `text`, kept for as long as a message holds the text.
  virtual napi_value get(napi_env env, const SharedText& text) = 0;

  class Building {
   public:
    explicit Building(SharedTextStrings* strings);
    ~Building();
    Building(const Building&) = delete;
    Building& operator=(const Building&) = delete;

   private:
    SharedTextStrings* previous_;
  };

 protected:
  ~SharedTextStrings() = default;
};

}  // namespace corvane
