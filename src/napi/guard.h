#pragma once

// The boundary of every Node-API callback: what the native body throws becomes the callback's
// script error, and nothing native crosses into the engine.

#include <node_api.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace nodeapi {

// A script error to throw as it is: a TypeError, a RangeError or a plain Error.
struct ScriptError : std::runtime_error {
  enum class Kind { type, range, plain };
  ScriptError(Kind kind, const std::string& message) : std::runtime_error(message), kind(kind) {}
  Kind kind;
};
inline ScriptError TypeError(const std::string& message) {
  return {ScriptError::Kind::type, message};
}
inline ScriptError RangeError(const std::string& message) {
  return {ScriptError::Kind::range, message};
}
inline ScriptError PlainError(const std::string& message) {
  return {ScriptError::Kind::plain, message};
}

// A Node-API call failed and left an exception pending: nothing more to throw.
struct PendingException {};

// For callers that examine statuses: a failed call becomes PendingException when the engine has
// an exception pending, and otherwise a native failure with Node-API's text.
inline void Check(napi_env env, napi_status status) {
  if (status == napi_ok) return;
  bool pending = false;
  napi_is_exception_pending(env, &pending);
  if (pending) throw PendingException{};
  const napi_extended_error_info* info = nullptr;
  napi_get_last_error_info(env, &info);
  throw std::runtime_error(info && info->error_message ? info->error_message
                                                       : "Node-API call failed");
}

inline void ThrowScriptError(napi_env env, const ScriptError& error) {
  switch (error.kind) {
    case ScriptError::Kind::type:
      napi_throw_type_error(env, nullptr, error.what());
      break;
    case ScriptError::Kind::range:
      napi_throw_range_error(env, nullptr, error.what());
      break;
    case ScriptError::Kind::plain:
      napi_throw_error(env, nullptr, error.what());
      break;
  }
}

// Runs the body of a Node-API callback. A ScriptError is thrown as it is; any other native
// exception becomes a plain Error with its text after `context` (what the callback was doing),
// and the callback returns no value.
template <class Body>
napi_value Guarded(napi_env env, const char* context, Body&& body) noexcept {
  try {
    return body();
  } catch (const PendingException&) {
  } catch (const ScriptError& error) {
    ThrowScriptError(env, error);
  } catch (const std::exception& error) {
    napi_throw_error(env, nullptr, (std::string(context) + error.what()).c_str());
  } catch (...) {
    napi_throw_error(env, nullptr, (std::string(context) + "unknown native exception").c_str());
  }
  return nullptr;
}

template <class Body>
napi_value Guarded(napi_env env, Body&& body) noexcept {
  return Guarded(env, "", std::forward<Body>(body));
}

}  // namespace nodeapi
