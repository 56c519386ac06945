#include "service/transaction_listing_messages.h"

#include <gtest/gtest.h>

#include "mapping_fixtures.h"

namespace corvane {
namespace {

using Listing = TransactionListingMessages::Listing;

std::shared_ptr<const Listing> ListingOf(std::vector<storekit::VerificationResult> results) {
  auto listing = std::make_shared<Listing>();
  for (auto& result : results)
    listing->push_back(std::make_shared<const storekit::VerificationResult>(std::move(result)));
  return listing;
}

storekit::VerificationResult Result(std::uint64_t id) {
  storekit::VerificationResult result;
  result.transaction = testing::StoreTransaction();
  result.transaction.id = id;
  return result;
}

// Queries for one state share one converted list; another state is converted on its own, and a
// state with a transaction that cannot be represented gives none, every time it is asked.
TEST(TransactionListingMessagesTest, ConvertsEachListingOnceAndSharesIt) {
  TransactionListingMessages messages;
  const auto first = ListingOf({Result(1), Result(2)});
  const auto converted = messages.messagesFor(first);
  ASSERT_TRUE(converted);
  ASSERT_EQ(converted->size(), 2u);
  EXPECT_EQ(messages.messagesFor(first), converted);

  const auto second = ListingOf({Result(2)});
  const auto other = messages.messagesFor(second);
  ASSERT_TRUE(other);
  EXPECT_NE(other, converted);
  EXPECT_EQ(other->size(), 1u);

  auto spoiled = Result(3);
  spoiled.transaction.productType = {{"Bundle"}};
  const auto bad = ListingOf({Result(1), spoiled});
  EXPECT_FALSE(messages.messagesFor(bad));
  EXPECT_FALSE(messages.messagesFor(bad));
  // An answer already given keeps its list whatever is converted after it.
  EXPECT_EQ(converted->size(), 2u);
  EXPECT_EQ(messages.messagesFor(first)->size(), 2u);
}

}  // namespace
}  // namespace corvane
