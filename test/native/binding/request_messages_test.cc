#include "messages/request_messages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "request_description.h"

namespace corvane {
namespace {

std::string Address(const void* object) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", object);
  return text;
}

TEST(RequestDescription, ListsClassAddressAndFieldsInOrder) {
  auto offer = std::make_shared<const PurchaseRequestPromotionalOffer>("offer", "key", "nonce",
                                                                       "c2ln", Number::integer(7));
  auto full = std::make_shared<const PurchaseRequest>("p", Number::integer(2), offer, "token",
                                                      Number::boolean(false));
  auto bare = std::make_shared<const PurchaseRequest>("p", std::nullopt, nullptr, std::nullopt,
                                                      std::nullopt);
  auto fetch = std::make_shared<const FetchProductsRequest>(std::vector<std::string>{"a", "a"});
  auto quoted = std::make_shared<const FetchProductsRequest>(
      std::vector<std::string>{"say \"hi\"\\", "line\nbreak"});
  auto empty = std::make_shared<const FetchProductsRequest>(std::vector<std::string>{});
  auto finish = std::make_shared<const FinishTransactionRequest>(Number::integer(-1));
  auto product = std::make_shared<const GetProductIntroOfferEligibilityRequest>("x");
  auto eligibility = std::make_shared<const GetIntroOfferEligibilityRequest>(product);

  const std::string offerText = "<PurchaseRequestPromotionalOffer: " + Address(offer.get()) +
                                ", {offerId = \"offer\"; keyId = \"key\"; nonce = \"nonce\"; "
                                "signature = \"c2ln\"; timestamp = 7;}>";
  const std::string productText =
      "<GetProductIntroOfferEligibilityRequest: " + Address(product.get()) +
      ", {identifier = \"x\";}>";
  const struct {
    std::string actual;
    std::string expected;
  } cases[] = {
      {Description(*fetch),
       "<FetchProductsRequest: " + Address(fetch.get()) + ", {identifiers = (\"a\", \"a\");}>"},
      {Description(*quoted),
       "<FetchProductsRequest: " + Address(quoted.get()) +
           ", {identifiers = (\"say \\\"hi\\\"\\\\\", \"line\\u000abreak\");}>"},
      {Description(*empty),
       "<FetchProductsRequest: " + Address(empty.get()) + ", {identifiers = ();}>"},
      {Description(*offer), offerText},
      {Description(*full),
       "<PurchaseRequest: " + Address(full.get()) +
           ", {productId = \"p\"; quantity = 2; promotionalOffer = " + offerText +
           "; appAccountToken = \"token\"; simulateAskToBuy = false;}>"},
      {Description(*bare), "<PurchaseRequest: " + Address(bare.get()) +
                               ", {productId = \"p\"; quantity = (null); promotionalOffer = "
                               "(null); appAccountToken = (null); simulateAskToBuy = (null);}>"},
      {Description(*finish),
       "<FinishTransactionRequest: " + Address(finish.get()) + ", {identifier = -1;}>"},
      {Description(*eligibility),
       "<GetIntroOfferEligibilityRequest: " + Address(eligibility.get()) +
           ", {requestType = 2; getGroupIntroOfferEligibilityRequest = (null); "
           "getProductIntroOfferEligibilityRequest = " +
           productText + ";}>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(GetIntroOfferEligibilityRequest, EachInitializerSetsItsTypeAndOnlyItsRequest) {
  const GetIntroOfferEligibilityRequest group(
      std::make_shared<const GetGroupIntroOfferEligibilityRequest>("g"));
  EXPECT_EQ(group.requestType(), GetIntroOfferEligibilityRequestTypeGroup);
  ASSERT_NE(group.getGroupIntroOfferEligibilityRequest(), nullptr);
  EXPECT_EQ(group.getGroupIntroOfferEligibilityRequest()->identifier(), "g");
  EXPECT_EQ(group.getProductIntroOfferEligibilityRequest(), nullptr);

  const GetIntroOfferEligibilityRequest product(
      std::make_shared<const GetProductIntroOfferEligibilityRequest>("p"));
  EXPECT_EQ(product.requestType(), GetIntroOfferEligibilityRequestTypeProduct);
  EXPECT_EQ(product.getGroupIntroOfferEligibilityRequest(), nullptr);
  ASSERT_NE(product.getProductIntroOfferEligibilityRequest(), nullptr);
  EXPECT_EQ(product.getProductIntroOfferEligibilityRequest()->identifier(), "p");
}

}  // namespace
}  // namespace corvane
