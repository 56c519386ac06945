#include "local_store/catalogue/json_text.h"

#include <optional>

namespace local_store {
namespace {

using nlohmann::json;

// Follows where the parser is, so that a refusal can name the value it refused.
class Locator : public nlohmann::json_sax<json> {
 public:
  bool null() override { return completed(); }
  bool boolean(bool) override { return completed(); }
  bool number_integer(number_integer_t) override { return completed(); }
  bool number_unsigned(number_unsigned_t) override { return completed(); }
  bool number_float(number_float_t, const string_t&) override { return completed(); }
  bool string(string_t&) override { return completed(); }
  bool binary(binary_t&) override { return completed(); }
  bool start_object(std::size_t) override {
    frames_.push_back({false, {}, 0});
    return true;
  }
  bool key(string_t& name) override {
    frames_.back().key = name;
    return true;
  }
  bool end_object() override { return ended(); }
  bool start_array(std::size_t) override {
    frames_.push_back({true, {}, 0});
    return true;
  }
  bool end_array() override { return ended(); }
  bool parse_error(std::size_t, const std::string& token,
                   const nlohmann::detail::exception& error) override {
    failure_ = Failure{error.id, token, error.what(), path()};
    return false;
  }

  struct Failure {
    int id;
    std::string token;
    std::string what;
    std::vector<JsonTextError::Step> path;
  };
  const std::optional<Failure>& failure() const { return failure_; }

 private:
  struct Frame {
    bool array;
    std::optional<std::string> key;  // objects: the member being read
    std::size_t index;               // arrays: the element being read
  };

  // A value ended: an array moves to its next element, an object waits for its next key (a
  // fault in a key is the object's).
  bool completed() {
    if (frames_.empty()) return true;
    if (frames_.back().array)
      ++frames_.back().index;
    else
      frames_.back().key.reset();
    return true;
  }
  bool ended() {
    frames_.pop_back();
    return completed();
  }
  std::vector<JsonTextError::Step> path() const {
    std::vector<JsonTextError::Step> steps;
    for (const auto& frame : frames_) {
      if (frame.array)
        steps.emplace_back(frame.index);
      else if (frame.key)
        steps.emplace_back(*frame.key);
    }
    return steps;
  }

  std::vector<Frame> frames_;
  std::optional<Failure> failure_;
};

// The library's text without its "[json.exception.parse_error.101] " tag.
std::string Untagged(const std::string& what) {
  const auto bracket = what.find("] ");
  return bracket == std::string::npos ? what : what.substr(bracket + 2);
}

}  // namespace

std::string JsonTextError::pointer() const {
  json::json_pointer at;
  for (const auto& step : path) {
    if (const auto* name = std::get_if<std::string>(&step))
      at /= *name;
    else
      at /= std::get<std::size_t>(step);
  }
  return at.empty() ? "/" : at.to_string();
}

std::string JsonTextError::scriptPath(const std::string& root) const {
  std::string text = root;
  for (const auto& step : path) {
    if (const auto* name = std::get_if<std::string>(&step))
      text.append(".").append(*name);
    else
      text.append("[").append(std::to_string(std::get<std::size_t>(step))).append("]");
  }
  return text;
}

json ParseJsonText(std::string_view text) {
  try {
    return json::parse(text);
  } catch (const json::exception&) {
    // Parsed again, only to learn where: a refused text is rare and small next to the cost of
    // tracking every value of every accepted one.
  }
  Locator locator;
  json::sax_parse(text, &locator);
  if (!locator.failure()) throw JsonTextError(JsonTextError::Kind::syntax, {}, "not JSON");
  const auto& failure = *locator.failure();
  if (failure.id == 406)
    throw JsonTextError(JsonTextError::Kind::numberRange, failure.path,
                        "the number " + failure.token + " is out of range");
  if (failure.what.find("surrogate") != std::string::npos)
    throw JsonTextError(JsonTextError::Kind::loneSurrogate, failure.path,
                        "holds a lone surrogate, which is not Unicode text");
  throw JsonTextError(JsonTextError::Kind::syntax, failure.path, Untagged(failure.what));
}

}  // namespace local_store
