// The entry of the corvane addon: exports createServiceServer and nothing else; the transaction
// events' hook hangs on the class it makes.

#include <node_api.h>

#include "binding/environment.h"
#include "binding/guard.h"
#include "binding/service_class.h"
#include "binding/transaction_events.h"

NAPI_MODULE_INIT() {
  using namespace corvane;
  return Guarded(env, [&]() -> napi_value {
    BindingEnvironment& environment = BindingEnvironment::Install(env);

    const std::string name = ServiceServerClassDefinition::GetClassName();
    const auto descriptors = ServiceServerClassDefinition::GetPropertyDescriptors();
    napi_value constructor = nullptr;
    napi_define_class(env, name.data(), name.size(), ServiceServerClassDefinition::Constructor,
                      nullptr, 0, nullptr, &constructor);
    // Methods defined through napi_define_class carry the engine's receiver check, whose
    // "Illegal invocation" TypeError would pre-empt ours; defined on the prototype they keep the
    // same attributes and a wrong receiver meets the service's own plain Error.
    napi_value prototype = nullptr;
    napi_get_named_property(env, constructor, "prototype", &prototype);
    napi_define_properties(env, prototype, descriptors.size(), descriptors.data());
    napi_ref reference = nullptr;
    napi_create_reference(env, constructor, 1, &reference);
    environment.setServiceClass(reference);
    DefineTransactionEvents(env, constructor);

    const napi_property_descriptor factory = {
        "createServiceServer", nullptr, CreateServiceServer, nullptr, nullptr, nullptr,
        napi_default,          nullptr};
    napi_define_properties(env, exports, 1, &factory);
    return exports;
  });
}
