#pragma once

// JSON text as the store reads it: from .storekit files and from script values that crossed as
// JSON. nlohmann-json refuses two things that script code and editors produce without complaint,
// a lone surrogate escape and a number beyond a double's range; a refusal names where it is.
// Used by the control API and the testing addon to read configurations and fields.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace local_store {

class JsonTextError : public std::invalid_argument {
 public:
  enum class Kind {
    syntax,         // not JSON at all
    loneSurrogate,  // a string escape that is half of a surrogate pair
    numberRange,    // a number beyond a double's range, such as 1e400
  };
  using Step = std::variant<std::string, std::size_t>;  // member name or array index

  JsonTextError(Kind kind, std::vector<Step> path, const std::string& what)
      : std::invalid_argument(what), kind(kind), path(std::move(path)) {}

  // "/products/0/displayPrice"; "/" for the top.
  std::string pointer() const;
  // "fields.deviceVerification[2]" for root name "fields".
  std::string scriptPath(const std::string& root) const;

  Kind kind;
  std::vector<Step> path;  // where the refused value begins
};

// Parses `text`. Throws JsonTextError: for syntax, the library's description with its line and
// column; otherwise a text naming the fault ("holds a lone surrogate, which is not Unicode text",
// "the number 1e400 is out of range").
nlohmann::json ParseJsonText(std::string_view text);

}  // namespace local_store
