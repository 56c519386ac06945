// The script face of the memory-pressure monitor: getMemoryPressure() and setListener(listener).
#pragma once

#include <node_api.h>

#include <memory>

#include "memory_pressure/linux/level_reader.h"
#include "memory_pressure/linux/pressure_event_source.h"

namespace memory_pressure::binding {

// What the addon watches. tidewell.node watches the process's own system; each addon built from
// these sources defines both.
std::shared_ptr<LevelReader> AddonReader();
SourceOptions AddonSourceOptions();

// Defines getMemoryPressure and setListener on `exports`, in one step, and returns it.
napi_value Register(napi_env env, napi_value exports);

}  // namespace memory_pressure::binding
