#include "memory_pressure/tidewell_binding.h"

#include <uv.h>

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "memory_pressure/listener_handoff.h"
#include "memory_pressure/memory_pressure.h"
#include "memory_pressure/memory_pressure_observer.h"
#include "memory_pressure/simulated_level.h"
#include "napi/arguments.h"
#include "napi/descriptors.h"
#include "napi/guard.h"
#include "napi/resident_module.h"
#include "napi/rollback.h"

namespace memory_pressure::binding {
namespace {

// What the listener callable (event thread) shares with the script thread of the environment
// that installed the listener. It lives as long as the observer keeps that callable (the
// process), so the handle's memory outlives its loop whatever the order of teardown.
struct ListenerAsyncData {
  napi_env env = nullptr;
  napi_ref callbackRef = nullptr;
  napi_async_context context = nullptr;
  uv_async_t handle{};
  ListenerHandoff latest{[this] { uv_async_send(&handle); }};
  napi_async_cleanup_hook_handle cleanupHook = nullptr;
  std::shared_ptr<ListenerAsyncData> keepWhileClosing;
};

// Installing is one step across environments: a listener is checked for and set together.
std::mutex installing;

// The level every environment of the process reads and watches: the addon's backend, under the
// level the testing entry may set. Never destroyed, as the backend beneath.
const std::shared_ptr<SimulatedLevel>& Levels() {
  static const auto& levels =
      *new std::shared_ptr<SimulatedLevel>(std::make_shared<SimulatedLevel>(AddonBackend()));
  return levels;
}

// Never destroyed: its event thread goes on while exit handlers run, and joining it from one
// could wait on a thread that is itself exiting.
MemoryPressureObserver& Observer() {
  static MemoryPressureObserver& observer = *new MemoryPressureObserver(Levels());
  return observer;
}

napi_value String(napi_env env, const std::string& text) {
  napi_value value;
  napi_create_string_utf8(env, text.data(), text.size(), &value);
  return value;
}

void OnAsync(uv_async_t* handle) {
  auto& data = *static_cast<ListenerAsyncData*>(handle->data);
  const auto pair = data.latest.take();
  if (!pair) return;
  napi_env env = data.env;
  napi_handle_scope scope;
  napi_open_handle_scope(env, &scope);
  napi_value listener;
  napi_get_reference_value(env, data.callbackRef, &listener);
  napi_value argument;
  napi_create_object(env, &argument);
  napi_set_named_property(env, argument, "current", String(env, pair->current));
  napi_set_named_property(env, argument, "previous", String(env, pair->previous));
  napi_value global;
  napi_get_global(env, &global);
  // A callback scope, as for any event from native code: microtasks run after the call, and a
  // throw is the process's uncaught exception like any other.
  napi_value result;
  if (napi_make_callback(env, data.context, global, listener, 1, &argument, &result) ==
      napi_pending_exception) {
    napi_value error;
    napi_get_and_clear_last_exception(env, &error);
    napi_fatal_exception(env, error);
  }
  napi_close_handle_scope(env, scope);
}

void OnClosed(uv_handle_t* handle) {
  auto& data = *static_cast<ListenerAsyncData*>(handle->data);
  napi_remove_async_cleanup_hook(data.cleanupHook);
  const auto last = std::move(data.keepWhileClosing);
}

// The environment is going away (a Worker ending, or the process): its loop must lose the
// handle, and events from then on are dropped. The listener itself stays installed.
void OnEnvironmentTeardown(napi_async_cleanup_hook_handle hook, void* arg) {
  auto* holder = static_cast<std::shared_ptr<ListenerAsyncData>*>(arg);
  const auto data = std::move(*holder);
  delete holder;
  data->latest.close();
  napi_delete_reference(data->env, data->callbackRef);
  napi_async_destroy(data->env, data->context);
  data->cleanupHook = hook;
  data->keepWhileClosing = data;
  uv_close(reinterpret_cast<uv_handle_t*>(&data->handle), OnClosed);
}

napi_value GetMemoryPressureCallback(napi_env env, napi_callback_info) {
  return nodeapi::Guarded(env, "Error when retrieving memory pressure: ", [&] {
    return String(env, GetMemoryPressure(*Levels()));
  });
}

// The listener's hand-off from the event thread to this environment's loop: a reference, an
// async context, a handle on the loop and a teardown hook, installed together or not at all.
napi_value SetListenerCallback(napi_env env, napi_callback_info info) {
  return nodeapi::Guarded(env, "Failed to set memory pressure handler: ", [&]() -> napi_value {
    MemoryPressureObserver& observer = Observer();
    std::lock_guard lock(installing);
    if (observer.hasListener()) throw nodeapi::PlainError("Memory pressure handler is already set");
    const auto args = nodeapi::ReadArguments<1>(env, info);
    const napi_value listener = nodeapi::Expect(
        env, args.arg(0), napi_function, nodeapi::TypeError("Expected a function as argument"));

    nodeapi::Rollback rollback;
    const auto data = std::make_shared<ListenerAsyncData>();
    data->env = env;
    napi_create_reference(env, listener, 1, &data->callbackRef);
    rollback.add([&] { napi_delete_reference(env, data->callbackRef); });
    napi_value resource;
    napi_create_object(env, &resource);
    napi_async_init(env, resource, String(env, "tidewell:listener"), &data->context);
    rollback.add([&] { napi_async_destroy(env, data->context); });

    // The loop of the environment that installs the listener: a Worker's events run on the
    // Worker's thread, with its environment.
    data->handle.data = data.get();
    uv_loop_t* loop = nullptr;
    napi_get_uv_event_loop(env, &loop);
    if (loop == nullptr || uv_async_init(loop, &data->handle, OnAsync) != 0) {
      throw std::runtime_error("cannot register with the event loop");
    }
    rollback.add([&] {
      data->keepWhileClosing = data;
      uv_close(reinterpret_cast<uv_handle_t*>(&data->handle), [](uv_handle_t* handle) {
        auto& closing = *static_cast<ListenerAsyncData*>(handle->data);
        const auto last = std::move(closing.keepWhileClosing);
      });
    });

    auto* holder = new std::shared_ptr<ListenerAsyncData>(data);
    napi_async_cleanup_hook_handle hook = nullptr;
    if (napi_add_async_cleanup_hook(env, OnEnvironmentTeardown, holder, &hook) != napi_ok) {
      delete holder;
      throw std::runtime_error("cannot watch the environment's teardown");
    }
    rollback.add([&] {
      napi_remove_async_cleanup_hook(hook);
      delete holder;
    });

    observer.setListener(
        [data](const OnMemoryPressureChangedOpts& opts) { data->latest.offer(opts); });
    rollback.commit();
    napi_value undefined;
    napi_get_undefined(env, &undefined);
    return undefined;
  });
}

constexpr const char* kAcceptedLevels = "'normal', 'moderate', 'critical' or null";

// simulateMemoryPressure(level | null): the level every environment reads from now on, or with
// null the machine's own again.
napi_value SimulateCallback(napi_env env, napi_callback_info info) {
  return nodeapi::Guarded(env, "Failed to simulate memory pressure: ", [&]() -> napi_value {
    const auto args = nodeapi::ReadArguments<1>(env, info);
    std::optional<int> level;
    switch (nodeapi::TypeOf(env, args.arg(0))) {
      case napi_null:
        break;
      case napi_string: {
        size_t length = 0;
        napi_get_value_string_utf8(env, args.arg(0), nullptr, 0, &length);
        std::string name(length, '\0');
        napi_get_value_string_utf8(env, args.arg(0), name.data(), length + 1, &length);
        for (const int candidate : {kLevelNormal, kLevelModerate, kLevelCritical}) {
          if (LevelName(candidate) == name) level = candidate;
        }
        if (!level) {
          throw nodeapi::RangeError("Unknown memory pressure level '" + name + "': expected " +
                                    kAcceptedLevels);
        }
        break;
      }
      default:
        throw nodeapi::TypeError(std::string("Expected a memory pressure level: ") +
                                 kAcceptedLevels);
    }
    Levels()->simulate(level);
    napi_value undefined;
    napi_get_undefined(env, &undefined);
    return undefined;
  });
}

napi_value NullOr(napi_env env, const std::string& text) {
  if (!text.empty()) return String(env, text);
  napi_value null;
  napi_get_null(env, &null);
  return null;
}

napi_value Number(napi_env env, double number) {
  napi_value value;
  napi_create_double(env, number, &value);
  return value;
}

napi_value Boolean(napi_env env, bool flag) {
  napi_value value;
  napi_get_boolean(env, flag, &value);
  return value;
}

// memoryPressureSource(): what the monitor reads and how, as a plain object.
napi_value SourceCallback(napi_env env, napi_callback_info) {
  return nodeapi::Guarded(env, "Failed to describe the memory pressure source: ", [&] {
    const SourceDescription d = Levels()->describe();
    napi_value null;
    napi_get_null(env, &null);
    napi_value cgroup = null;
    if (d.cgroupVersion != 0) {
      napi_create_object(env, &cgroup);
      napi_set_named_property(env, cgroup, "version", Number(env, d.cgroupVersion));
      napi_set_named_property(env, cgroup, "path", NullOr(env, d.cgroupPath));
      napi_set_named_property(
          env, cgroup, "limit",
          d.cgroupLimit ? Number(env, static_cast<double>(*d.cgroupLimit)) : null);
      napi_set_named_property(env, cgroup, "events", NullOr(env, d.cgroupEvents));
    }
    napi_value source;
    napi_create_object(env, &source);
    napi_set_named_property(env, source, "pressureFile", NullOr(env, d.pressureFile));
    napi_set_named_property(env, source, "pressureScope", NullOr(env, d.pressureScope));
    napi_set_named_property(env, source, "triggersArmed", Boolean(env, d.triggersArmed));
    napi_set_named_property(env, source, "cgroup", cgroup);
    napi_set_named_property(
        env, source, "samplingIntervalMs",
        d.samplingInterval ? Number(env, static_cast<double>(d.samplingInterval->count())) : null);
    napi_set_named_property(env, source, "simulated",
                            d.simulatedLevel ? String(env, LevelName(*d.simulatedLevel)) : null);
    return source;
  });
}

}  // namespace

napi_value Register(napi_env env, napi_value exports) {
  // The monitor's thread calls the listener code of this addon after a Worker that loaded it
  // may have ended.
  return nodeapi::Guarded(env, [&] {
    if (!nodeapi::KeepModuleLoaded(reinterpret_cast<const void*>(&Register))) {
      throw nodeapi::PlainError("cannot keep the addon loaded for the life of the process");
    }
    napi_value testing;
    napi_create_object(env, &testing);
    nodeapi::DefineProperties(env, testing,
                              {nodeapi::Method("simulateMemoryPressure", SimulateCallback),
                               nodeapi::Method("memoryPressureSource", SourceCallback)});
    napi_value testingKey = String(env, "testing");
    nodeapi::DefineProperties(
        env, exports,
        {nodeapi::Method("getMemoryPressure", GetMemoryPressureCallback),
         nodeapi::Method("setListener", SetListenerCallback), nodeapi::Value(testingKey, testing)});
    return exports;
  });
}

}  // namespace memory_pressure::binding
