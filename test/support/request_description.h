#pragma once

// The descriptions of the request messages, "<Class: address, {key = value; ...}>", for tests
// and the fuzzers that check what a reader made of a script value.

#include <string>

#include "messages/request_messages.h"

namespace corvane {

std::string Description(const FetchProductsRequest& request);
std::string Description(const PurchaseRequestPromotionalOffer& request);
std::string Description(const PurchaseRequest& request);
std::string Description(const FinishTransactionRequest& request);
std::string Description(const GetGroupIntroOfferEligibilityRequest& request);
std::string Description(const GetProductIntroOfferEligibilityRequest& request);
std::string Description(const GetIntroOfferEligibilityRequest& request);

}  // namespace corvane
