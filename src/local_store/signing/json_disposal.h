#pragma once

// nlohmann-json's destructor of a non-empty object or array allocates (it moves the tree into a
// vector first, so that deep documents need no deep recursion): a document that dies while
// memory is out, as one being built when an allocation failed, would end the process there.
// Emptied from the leaves up first, which takes no memory, it dies without allocating. For the
// shallow documents the store signs; a document must have been made an object or array whole
// (Json::object(), not by a first operator[] on null, which can fail half way).

#include <exception>

namespace local_store {

template <class Json>
void EmptyWithoutAllocating(Json& json) noexcept {
  if (auto* object = json.template get_ptr<typename Json::object_t*>()) {
    for (auto& member : *object) EmptyWithoutAllocating(member.second);
  } else if (auto* array = json.template get_ptr<typename Json::array_t*>()) {
    for (auto& element : *array) EmptyWithoutAllocating(element);
  } else {
    return;
  }
  json.clear();
}

// Empties a local document as it goes out of scope; with `onUnwindOnly`, only when an exception
// ends the scope (a document being returned).
template <class Json>
class DisposedWithoutAllocating {
 public:
  explicit DisposedWithoutAllocating(Json& json, bool onUnwindOnly = false)
      : json_(json), exceptions_(onUnwindOnly ? std::uncaught_exceptions() : -1) {}
  ~DisposedWithoutAllocating() {
    if (exceptions_ < 0 || std::uncaught_exceptions() > exceptions_) EmptyWithoutAllocating(json_);
  }
  DisposedWithoutAllocating(const DisposedWithoutAllocating&) = delete;
  DisposedWithoutAllocating& operator=(const DisposedWithoutAllocating&) = delete;

 private:
  Json& json_;
  const int exceptions_;
};

}  // namespace local_store
