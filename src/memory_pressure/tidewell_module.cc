// tidewell.node: the memory-pressure level of the process's own system.
#include <node_api.h>

#include "memory_pressure/tidewell_binding.h"

namespace memory_pressure::binding {

std::shared_ptr<PressureBackend> AddonBackend() { return SystemBackend(); }

}  // namespace memory_pressure::binding

extern "C" {

NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1() { return NAPI_VERSION; }

NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  return memory_pressure::binding::Register(env, exports);
}
}
