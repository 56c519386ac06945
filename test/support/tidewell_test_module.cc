// tidewell_test.node: the same binding over /proc and cgroup trees that a test writes, with two
// extra exports to drive it. Built only with the tests.
#include <node_api.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "memory_pressure/linux/linux_backend.h"
#include "memory_pressure/memory_pressure.h"
#include "memory_pressure/tidewell_binding.h"
#include "napi/arguments.h"
#include "napi/descriptors.h"
#include "napi/guard.h"

namespace memory_pressure::binding {
namespace {

// What the script thread and the event thread share. Never destroyed, as the addon's own
// state: the event thread reports evaluations while exit handlers run.
struct Shared {
  std::mutex mutex;
  std::condition_variable evaluated;
  std::optional<Roots> roots;  // guarded by mutex
  std::shared_ptr<PressureBackend> backend;
  int lastEvaluated = 0;
};
Shared& shared = *new Shared();

std::string StringArgument(napi_env env, napi_value value) {
  size_t length = 0;
  if (napi_get_value_string_utf8(env, value, nullptr, 0, &length) != napi_ok) return {};
  std::string text(length, '\0');
  napi_get_value_string_utf8(env, value, text.data(), length + 1, &length);
  return text;
}

// setRoots(procRoot, cgroupRoot): what the addon reads; once, before anything reads.
napi_value SetRoots(napi_env env, napi_callback_info info) {
  return nodeapi::Guarded(env, [&]() -> napi_value {
    const auto args = nodeapi::ReadArguments<2>(env, info);
    std::lock_guard lock(shared.mutex);
    if (args.count < 2 || shared.backend) {
      throw nodeapi::PlainError("setRoots(procRoot, cgroupRoot) comes once, before any read");
    }
    shared.roots = Roots{StringArgument(env, args.arg(0)), StringArgument(env, args.arg(1))};
    return nullptr;
  });
}

// waitForLevel(name, timeoutMs): blocks until the event thread has evaluated the level `name`
// (and so has handed any change over); true if it did in time.
napi_value WaitForLevel(napi_env env, napi_callback_info info) {
  const auto args = nodeapi::ReadArguments<2>(env, info);
  const std::string name = args.count > 0 ? StringArgument(env, args.arg(0)) : "";
  double timeoutMs = 5000;
  if (args.count > 1) napi_get_value_double(env, args.arg(1), &timeoutMs);
  std::unique_lock lock(shared.mutex);
  const bool reached =
      shared.evaluated.wait_for(lock, std::chrono::duration<double, std::milli>(timeoutMs), [&] {
        try {
          return shared.lastEvaluated != 0 && LevelName(shared.lastEvaluated) == name;
        } catch (const std::exception&) {
          return false;
        }
      });
  napi_value result;
  napi_get_boolean(env, reached, &result);
  return result;
}

SourceOptions Options() {
  SourceOptions options;
  options.onEvaluated = [](int level) {
    {
      std::lock_guard lock(shared.mutex);
      shared.lastEvaluated = level;
    }
    shared.evaluated.notify_all();
  };
  return options;
}

}  // namespace

std::shared_ptr<PressureBackend> AddonBackend() {
  std::lock_guard lock(shared.mutex);
  if (!shared.backend) {
    if (!shared.roots) throw std::runtime_error("no roots: call setRoots first");
    shared.backend =
        std::make_shared<LinuxBackend>(std::make_shared<LevelReader>(*shared.roots), Options());
  }
  return shared.backend;
}

}  // namespace memory_pressure::binding

extern "C" {

NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1() { return NAPI_VERSION; }

NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  using namespace memory_pressure::binding;
  if (!Register(env, exports)) return nullptr;
  nodeapi::DefineProperties(
      env, exports,
      {nodeapi::Method("setRoots", SetRoots), nodeapi::Method("waitForLevel", WaitForLevel)});
  return exports;
}
}
