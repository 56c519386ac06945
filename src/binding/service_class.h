#pragma once

// The CorvaneService class: a script object that wraps one ServiceServer, with the seven
// promise-returning methods on its prototype.

#include <node_api.h>

#include <array>
#include <string>

namespace corvane {

class ServiceServer;

struct ServiceServerClassDefinition {
  static napi_value Constructor(napi_env env, napi_callback_info info);
  static std::string GetClassName() { return "CorvaneService"; }
  static std::array<napi_property_descriptor, 7> GetPropertyDescriptors();
};

// createServiceServer(): a new CorvaneService object; arguments are ignored.
napi_value CreateServiceServer(napi_env env, napi_callback_info info);
// The wrap's finalizer: releases the wrapped ServiceServer.
void ServiceServerDestructor(napi_env env, void* data, void* hint);
// The method callbacks read `this` and the first argument with one napi_get_cb_info call and
// hand them to these two.
// The ServiceServer behind `self`, borrowed; none when it is not a CorvaneService object.
ServiceServer* GetInstance(napi_env env, napi_value self);
// The request argument; throws a script Error unless it is an object (arrays included,
// functions not).
napi_value GetRequest(napi_env env, napi_value argument);

napi_value FetchProducts(napi_env env, napi_callback_info info);
napi_value Purchase(napi_env env, napi_callback_info info);
napi_value QueryTransactions(napi_env env, napi_callback_info info);
napi_value FinishTransaction(napi_env env, napi_callback_info info);
napi_value GetReceipt(napi_env env, napi_callback_info info);
napi_value GetIntroOfferEligibility(napi_env env, napi_callback_info info);
napi_value GetEntitlementTransactions(napi_env env, napi_callback_info info);

}  // namespace corvane
