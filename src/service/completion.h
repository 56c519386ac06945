#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "messages/message.h"

namespace corvane {

// What every ServiceServer operation calls exactly once when it is done: a response, or none and
// an error text that becomes the promise's rejection reason. Copyable, and callable from any
// thread, including the script thread before the operation returns.
using Completion = std::function<void(std::shared_ptr<const ToNapiConvertibleObject> response,
                                      std::optional<std::string> error)>;

// The rejection reason of a call that ran out of memory before its answer could be made. Short
// enough for std::string's own buffer, so that handing it to a completion allocates nothing.
inline constexpr const char* kOutOfMemory = "out of memory";

}  // namespace corvane
