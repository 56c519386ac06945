#include "binding/service_class.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include "binding/environment.h"
#include "binding/promise_bridge.h"
#include "messages/receipt_messages.h"
#include "messages/response_messages.h"
#include "napi/arguments.h"
#include "napi/descriptors.h"
#include "napi/guard.h"
#include "service/service_server.h"

namespace corvane {
namespace {

bool IsExceptionPending(napi_env env) {
  bool pending = false;
  napi_is_exception_pending(env, &pending);
  return pending;
}

// The shape every method shares: check the receiver and the argument, read the request, start
// the operation with a completion and return its promise.
// The completion logs the line of `Response`, the class the operation answers with.
template <class Request, class Response,
          void (ServiceServer::*Operation)(std::shared_ptr<const Request>, Completion)>
napi_value CallOperation(napi_env env, napi_callback_info info) {
  return nodeapi::Guarded(env, [&]() -> napi_value {
    const auto arguments = nodeapi::ReadArguments<1>(env, info);
    ServiceServer* server = GetInstance(env, arguments.self);
    if (!server)
      throw nodeapi::PlainError("Method called on an object that is not a CorvaneService");
    auto request = Request::fromNapiValue(env, GetRequest(env, arguments.arg(0)));
    // A getter or proxy trap of the request threw: that error is the call's outcome.
    if (IsExceptionPending(env)) return nullptr;
    if (!request) throw nodeapi::PlainError("failed to parse request");
    return StartCall(env, Response::kLogPrefix, [&](Completion completion) {
      (server->*Operation)(std::move(request), std::move(completion));
    });
  });
}

}  // namespace

napi_value ServiceServerClassDefinition::Constructor(napi_env env, napi_callback_info info) {
  return nodeapi::Guarded(env, [&]() -> napi_value {
    const auto arguments = nodeapi::ReadArguments<0>(env, info);
    if (!arguments.newTarget) {
      throw nodeapi::PlainError("Class constructor CorvaneService cannot be invoked without 'new'");
    }
    auto server = std::make_unique<ServiceServer>();
    if (napi_wrap(env, arguments.self, server.get(), ServiceServerDestructor, nullptr, nullptr) !=
        napi_ok) {
      throw std::runtime_error("cannot wrap the service");
    }
    server.release();  // the wrap owns it now
    return arguments.self;
  });
}

std::array<napi_property_descriptor, 7> ServiceServerClassDefinition::GetPropertyDescriptors() {
  using nodeapi::Method;
  return {
      Method("fetchProducts", FetchProducts),
      Method("purchase", Purchase),
      Method("queryTransactions", QueryTransactions),
      Method("finishTransaction", FinishTransaction),
      Method("getReceipt", GetReceipt),
      Method("getIntroOfferEligibility", GetIntroOfferEligibility),
      Method("getEntitlementTransactions", GetEntitlementTransactions),
  };
}

napi_value CreateServiceServer(napi_env env, napi_callback_info) {
  return nodeapi::Guarded(env, [&]() -> napi_value {
    BindingEnvironment* environment = BindingEnvironment::From(env);
    if (!environment || !environment->serviceClass()) {
      throw std::runtime_error("the CorvaneService class is not registered");
    }
    napi_value constructor = nullptr;
    napi_get_reference_value(env, environment->serviceClass(), &constructor);
    napi_value instance = nullptr;
    napi_new_instance(env, constructor, 0, nullptr, &instance);
    return instance;
  });
}

void ServiceServerDestructor(napi_env, void* data, void*) {
  delete static_cast<ServiceServer*>(data);
}

ServiceServer* GetInstance(napi_env env, napi_value self) {
  // Only objects this class constructed are wrapped: a plain object, the prototype or an object
  // inheriting from a service finds none.
  void* server = nullptr;
  if (napi_unwrap(env, self, &server) != napi_ok) return nullptr;
  return static_cast<ServiceServer*>(server);
}

napi_value GetRequest(napi_env env, napi_value argument) {
  return nodeapi::Expect(env, argument, napi_object,
                         nodeapi::PlainError("Expected an object as the first argument"));
}

napi_value FetchProducts(napi_env env, napi_callback_info info) {
  return CallOperation<FetchProductsRequest, FetchProductsResponse, &ServiceServer::fetchProducts>(
      env, info);
}

napi_value Purchase(napi_env env, napi_callback_info info) {
  return CallOperation<PurchaseRequest, PurchaseResponse, &ServiceServer::purchase>(env, info);
}

napi_value QueryTransactions(napi_env env, napi_callback_info info) {
  return CallOperation<QueryTransactionsRequest, QueryTransactionsResponse,
                       &ServiceServer::queryTransactions>(env, info);
}

napi_value FinishTransaction(napi_env env, napi_callback_info info) {
  return CallOperation<FinishTransactionRequest, FinishTransactionResponse,
                       &ServiceServer::finishTransaction>(env, info);
}

napi_value GetReceipt(napi_env env, napi_callback_info info) {
  return CallOperation<GetReceiptRequest, GetReceiptResponse, &ServiceServer::getReceipt>(env,
                                                                                          info);
}

napi_value GetIntroOfferEligibility(napi_env env, napi_callback_info info) {
  return CallOperation<GetIntroOfferEligibilityRequest, GetIntroOfferEligibilityResponse,
                       &ServiceServer::getIntroOfferEligibility>(env, info);
}

napi_value GetEntitlementTransactions(napi_env env, napi_callback_info info) {
  return CallOperation<GetEntitlementTransactionsRequest, GetEntitlementTransactionsResponse,
                       &ServiceServer::getEntitlementTransactions>(env, info);
}

}  // namespace corvane
