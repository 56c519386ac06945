#pragma once

#include <node_api.h>

#include <memory>
#include <string>

namespace corvane {

// A message that writes itself as a script value (ToNapiConvertibleObject).
class ToNapiConvertibleObject {
 public:
  virtual ~ToNapiConvertibleObject() = default;
  // Writes the script value into `result`. Script thread only.
  virtual void toNapiValue(napi_env env, napi_value* result) const = 0;
  // The platform's default object description: "<ClassName: 0x...>".
  std::string description() const;
  virtual const char* className() const = 0;
  // Whether dropping it is worth a hand-off to a pool worker once it is settled: a message that
  // owns kilobytes of texts made on the workers (a new transaction's JWS and JSON) costs the
  // script thread more to free than the hand-off does. A small one costs less to free here.
  virtual bool releasedOnPool() const { return false; }
};

// "<ClassName: 0x...>" for any object.
std::string DefaultDescription(const char* className, const void* address);

}  // namespace corvane
