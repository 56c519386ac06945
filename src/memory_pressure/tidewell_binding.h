// The script face of the memory-pressure monitor: getMemoryPressure() and setListener(listener),
// and beside them the testing entry that lib/tidewell-testing.js hands on.
#pragma once

#include <node_api.h>

#include <memory>

#include "memory_pressure/pressure_backend.h"

namespace memory_pressure::binding {

// What the addon watches, asked for once. tidewell.node watches the process's own system; each
// addon built from these sources defines it.
std::shared_ptr<PressureBackend> AddonBackend();

// Defines getMemoryPressure, setListener and testing on `exports`, in one step, and returns it.
napi_value Register(napi_env env, napi_value exports);

}  // namespace memory_pressure::binding
