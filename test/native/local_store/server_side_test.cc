// The store's server side where it is pure: who the App Store Server API lets in, and how it
// pages a customer's history.

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "foundation/base64.h"
#include "local_store/server/bearer_token.h"
#include "local_store/server/http/http_server.h"
#include "local_store/server/notification_sender.h"
#include "local_store/server/server_api.h"
#include "local_store/server/transaction_query.h"
#include "loopback_http.h"
#include "store_fixture.h"

namespace local_store::testing {
namespace {

// ---- Bearer tokens ----------------------------------------------------------------------------

struct KeyPair {
  // Each KeyPair generates its own P-256 key, owns it and frees it in the destructor. Don't copy
  // one: both copies would free the same pointer.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  ~KeyPair() { EVP_PKEY_free(key); }
  // Writes the public half as PEM into a memory BIO, the form in which ServerApiKey takes it.
  std::string publicPem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    // `data` points into the BIO's own buffer, so the bytes are copied into `pem` before BIO_free
    // releases them.
    const long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return pem;
  }
  // A compact JWS of `header` and `claims`, ES256 with R || S as JWS has it.
  std::string sign(const nlohmann::json& header, const nlohmann::json& claims) const {
    const std::string input = foundation::Base64UrlEncode(header.dump()) + "." +
                              foundation::Base64UrlEncode(claims.dump());
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    std::size_t length = 0;
    EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key);
    // With a null buffer this call signs nothing and only stores the largest size a signature can
    // have. The second call signs and sets `length` to the bytes really written, which may be
    // fewer, as a DER signature varies in size.
    EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(input.data()),
                   input.size());
    std::vector<unsigned char> der(length);
    EVP_DigestSign(context, der.data(), &length,
                   reinterpret_cast<const unsigned char*>(input.data()), input.size());
    EVP_MD_CTX_free(context);
    // d2i_ECDSA_SIG moves the pointer it is given past what it has read, so it gets a separate
    // cursor.
    const unsigned char* cursor = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(length));
    std::vector<std::uint8_t> raw(64);
    // Both numbers are padded on the left to 32 bytes. Without the padding, an R with a leading
    // zero byte would come out short and shift S, while the signature must be exactly 64 bytes.
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), raw.data(), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), raw.data() + 32, 32);
    ECDSA_SIG_free(sig);
    return input + "." + foundation::Base64UrlEncode(raw);
  }
};

// Seconds since the epoch, as JWT counts them. The token tests pass this as the current time, so
// their results don't depend on the clock.
constexpr std::int64_t kNow = 1'800'000'000;

// One good token is let in, then each refused case departs from it in one respect, so that a
// refusal can be put down to that respect.
TEST(BearerTokenTest, LetsInOnlyARegisteredKeysUnexpiredTokenForTheApp) {
  KeyPair registered, stranger;
  ServerApiKeys keys;
  keys.add(std::make_shared<const ServerApiKey>("KEY1", "issuer", registered.publicPem()));
  const nlohmann::json header = {{"alg", "ES256"}, {"kid", "KEY1"}, {"typ", "JWT"}};
  const nlohmann::json claims = {{"iss", "issuer"},
                                 {"iat", kNow - 60},
                                 {"exp", kNow + 300},
                                 {"aud", "appstoreconnect-v1"},
                                 {"bid", "com.example.app"}};
  // Changes one claim in a copy and signs again with the registered key. The signature stays
  // valid, so only the claim itself can cause the refusal.
  const auto with = [&](const char* key, nlohmann::json value) {
    nlohmann::json changed = claims;
    changed[key] = std::move(value);
    return "Bearer " + registered.sign(header, changed);
  };
  // Still signed by the registered key, but under an id that was never added to `keys`.
  nlohmann::json otherKey = header;
  otherKey["kid"] = "KEY2";
  // Only the header names HS256; `sign` still makes an ES256 signature.
  nlohmann::json hmac = header;
  hmac["alg"] = "HS256";
  const std::string good = registered.sign(header, claims);

  // nullopt means the token is let in; a value means it is refused.
  EXPECT_EQ(RefuseBearerToken("Bearer " + good, keys, "com.example.app", kNow), std::nullopt);
  // Expiry is exclusive: a token whose `exp` equals kNow is already refused. "No expiry" sends a
  // null `exp` rather than leaving the claim out. "A changed claim" keeps the header and signature
  // but adds a space after the claims' JSON: it parses to the same claims, yet the signed bytes
  // differ.
  const std::pair<const char*, std::string> refused[] = {
      {"no scheme", good},
      {"another app", with("bid", "com.example.other")},
      {"another audience", with("aud", "appstoreconnect-v2")},
      {"another issuer", with("iss", "someone")},
      {"expired", with("exp", kNow)},
      {"no expiry", with("exp", nullptr)},
      {"an unknown key", "Bearer " + registered.sign(otherKey, claims)},
      {"another algorithm", "Bearer " + registered.sign(hmac, claims)},
      {"a stranger's signature", "Bearer " + stranger.sign(header, claims)},
      {"a changed claim", "Bearer " + good.substr(0, good.find('.') + 1) +
                              foundation::Base64UrlEncode(nlohmann::json(claims).dump() + " ") +
                              good.substr(good.rfind('.'))},
      {"two parts", "Bearer " + good.substr(0, good.rfind('.'))},
  };
  for (const auto& [name, authorization] : refused)
    EXPECT_NE(RefuseBearerToken(authorization, keys, "com.example.app", kNow), std::nullopt)
        << name;
}

TEST(BearerTokenTest, RefusesAKeyThatIsNotP256AndReplacesAKeyRegisteredAgain) {
  EXPECT_THROW(ServerApiKey("K", "i", "not a key"), std::invalid_argument);
  // This PEM is well formed and holds a real public key, so the constructor has to look at the
  // kind of key and not just at whether it parses.
  EVP_PKEY* rsa = EVP_RSA_gen(2048);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, rsa);
  char* data = nullptr;
  // Two steps: the order in which a call's arguments are read is unspecified.
  const auto length = static_cast<std::size_t>(BIO_get_mem_data(bio, &data));
  const std::string pem(data, length);
  BIO_free(bio);
  EVP_PKEY_free(rsa);
  EXPECT_THROW(ServerApiKey("K", "i", pem), std::invalid_argument);

  KeyPair first, second;
  ServerApiKeys keys;
  // Both keys are added under the id "K". The second takes the first's place: a token signed by
  // the first is then refused and one signed by the second is let in.
  keys.add(std::make_shared<const ServerApiKey>("K", "i", first.publicPem()));
  keys.add(std::make_shared<const ServerApiKey>("K", "i", second.publicPem()));
  const nlohmann::json header = {{"alg", "ES256"}, {"kid", "K"}};
  const nlohmann::json claims = {
      {"iss", "i"}, {"exp", kNow + 60}, {"aud", "appstoreconnect-v1"}, {"bid", "b"}};
  EXPECT_NE(RefuseBearerToken("Bearer " + first.sign(header, claims), keys, "b", kNow),
            std::nullopt);
  EXPECT_EQ(RefuseBearerToken("Bearer " + second.sign(header, claims), keys, "b", kNow),
            std::nullopt);
}

// ---- History paging ---------------------------------------------------------------------------

TransactionRecord Record(std::uint64_t id, std::int64_t purchased, storekit::ProductType type) {
  TransactionRecord record;
  record.transaction.id = record.transaction.originalID = id;
  // Spreads the records over three products: ids 1 and 4 get product1, 2 and 5 get product2, and 3
  // gets product0.
  record.transaction.productID = "product" + std::to_string(id % 3);
  record.transaction.productType = std::move(type);
  record.transaction.purchaseDate = storekit::Date::fromMilliseconds(purchased);
  return record;
}

// A page holds pointers to records, so this copies out the ids, which stay good even if the
// history's vector later moves its records.
std::vector<std::uint64_t> Ids(const HistoryPage& page) {
  std::vector<std::uint64_t> ids;
  for (const auto* record : page.records) ids.push_back(record->transaction.id);
  return ids;
}

// Every page from the first, as a server pages; the history may grow between pages.
std::vector<std::uint64_t> AllPages(std::vector<TransactionRecord>& history, HistoryQuery query,
                                    const std::function<void(int)>& betweenPages = {}) {
  std::vector<std::uint64_t> seen;
  // The loop has no bound of its own: it ends when a page says there are no more or when a query
  // is refused. `query` is a copy, so the caller's stays without a revision and can start again
  // from the first page.
  for (int page = 0;; ++page) {
    auto result = PageOfHistory(history, query, 4);
    // ASSERT_TRUE can't be used in a function that returns a value, so the failure is recorded
    // here and the loop left before `result` is read.
    EXPECT_TRUE(result.has_value());
    if (!result) break;
    EXPECT_LE(result->records.size(), 4u);
    auto ids = Ids(*result);
    seen.insert(seen.end(), ids.begin(), ids.end());
    // The revision is all that carries the position from one page to the next.
    query.revision = result->revision;
    if (!result->hasMore) break;
    // Runs only when another page follows, and after the ids are copied, since it may grow the
    // vector the page points into.
    if (betweenPages) betweenPages(page);
  }
  return seen;
}

TEST(HistoryPagingTest, PagesInEitherOrderWithoutLosingOrRepeatingARecord) {
  std::vector<TransactionRecord> history;
  // Two records share a date: the id breaks the tie. Out of order, as a history may hold them.
  for (std::uint64_t id : {5, 1, 3, 2, 4, 6, 7, 9, 8, 10})
    history.push_back(Record(id, 1000 + static_cast<std::int64_t>(id == 4 ? 3 : id),
                             storekit::ProductType::nonConsumable()));
  // Ten records at four a page make pages of 4, 4 and 2. Records 3 and 4 share the date 1003, so
  // ascending order puts 3 first and descending order puts 4 first.
  HistoryQuery ascending;
  EXPECT_EQ(AllPages(history, ascending),
            (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  HistoryQuery descending;
  descending.descending = true;
  EXPECT_EQ(AllPages(history, descending),
            (std::vector<std::uint64_t>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));

  // A purchase made while a server pages comes at the end, never shifting a page.
  std::uint64_t next = 11;
  // One record arrives after each page that isn't the last. Pages 1-4 and 5-8 are followed by
  // records 11 and 12, so the third page holds 9-12 and ends the run with `next` at 13.
  const auto grows = [&](int) {
    history.push_back(Record(next, 1000 + static_cast<std::int64_t>(next),
                             storekit::ProductType::nonConsumable()));
    ++next;
  };
  const auto seen = AllPages(history, ascending, grows);
  // A set drops duplicates, so equal sizes mean no id was seen twice.
  EXPECT_EQ(std::set<std::uint64_t>(seen.begin(), seen.end()).size(), seen.size());
  EXPECT_EQ(seen.front(), 1u);
  EXPECT_EQ(seen.back(), next - 1);
}

TEST(HistoryPagingTest, FiltersAsAskedAndListsConsumablesOnlyUnfinishedOrRefunded) {
  std::vector<TransactionRecord> history;
  history.push_back(Record(1, 100, storekit::ProductType::consumable()));  // unfinished
  history.push_back(Record(2, 200, storekit::ProductType::consumable()));
  history.back().finished = true;
  history.push_back(Record(3, 300, storekit::ProductType::consumable()));
  history.back().finished = true;
  history.back().transaction.revocationDate = storekit::Date::fromMilliseconds(350);
  history.push_back(Record(4, 400, storekit::ProductType::autoRenewable()));
  history.back().transaction.subscriptionGroupID = "group";
  history.push_back(Record(5, 500, storekit::ProductType::nonConsumable()));
  // Record 5 is a non-consumable, yet while this flag is set it is missing from every list below.
  history.back().pendingAskToBuyConfirmation = true;

  // Each call starts from a fresh query, so no filter carries over from the one before.
  const auto idsOf = [&](const std::vector<QueryParameter>& parameters) {
    HistoryQuery query;
    EXPECT_EQ(ReadHistoryQuery(parameters, query), std::nullopt);
    return Ids(*PageOfHistory(history, query));
  };
  using Ids_ = std::vector<std::uint64_t>;
  // Record 2 is left out as a finished consumable. Record 3 is finished too, but its revocation
  // date keeps it in.
  EXPECT_EQ(idsOf({}), (Ids_{1, 3, 4}));
  EXPECT_EQ(idsOf({{"productType", "AUTO_RENEWABLE"}}), (Ids_{4}));
  // A parameter given more than once widens the filter: a record matching either value is listed.
  EXPECT_EQ(idsOf({{"productType", "CONSUMABLE"}, {"productType", "AUTO_RENEWABLE"}}),
            (Ids_{1, 3, 4}));
  // The start is inclusive and the end exclusive: 300 is in, 400 is out.
  EXPECT_EQ(idsOf({{"startDate", "300"}, {"endDate", "400"}}), (Ids_{3}));
  EXPECT_EQ(idsOf({{"revoked", "true"}}), (Ids_{3}));
  EXPECT_EQ(idsOf({{"subscriptionGroupIdentifier", "group"}}), (Ids_{4}));
  // Product2 is held only by records 2 and 5, which the history leaves out anyway, so just 1 and 4
  // remain.
  EXPECT_EQ(idsOf({{"productId", "product1"}, {"productId", "product2"}}), (Ids_{1, 4}));
  EXPECT_EQ(idsOf({{"sort", "DESCENDING"}}), (Ids_{4, 3, 1}));

  const auto refunds = PageOfRefunds(history, "");
  EXPECT_EQ(Ids(*refunds), (Ids_{3}));
}

TEST(HistoryPagingTest, RefusesParametersOutOfRangeWithApplesCodes) {
  // In the third case both dates are valid alone; it is their order that is refused, with a code
  // of its own.
  const std::pair<std::vector<QueryParameter>, std::int64_t> cases[] = {
      {{{"startDate", "yesterday"}}, 4000015},
      {{{"endDate", "-1"}}, 4000016},
      {{{"startDate", "20"}, {"endDate", "10"}}, 4000013},
      {{{"productType", "SUBSCRIPTION"}}, 4000022},
      {{{"sort", "UP"}}, 4000021},
      {{{"revoked", "yes"}}, 4000030},
      {{{"inAppOwnershipType", "SHARED"}}, 4000026},
      {{{"revision", "not a revision"}}, 4000005},
  };
  for (const auto& [parameters, code] : cases) {
    HistoryQuery query;
    const auto error = ReadHistoryQuery(parameters, query);
    // ASSERT rather than EXPECT, because the next line reads through `error`.
    ASSERT_TRUE(error.has_value()) << parameters.front().name;
    EXPECT_EQ(error->errorCode, code) << parameters.front().name;
  }
  // A revision of one order is not one of the other.
  std::vector<TransactionRecord> history = {Record(1, 1, storekit::ProductType::consumable()),
                                            Record(2, 2, storekit::ProductType::consumable())};
  HistoryQuery ascending;
  // A limit of 1 over two unfinished consumables stops halfway, so the revision marks a real
  // position in ascending order.
  const auto first = PageOfHistory(history, ascending, 1);
  HistoryQuery descending;
  descending.descending = true;
  descending.revision = first->revision;
  // The mismatched revision gives no page at all, rather than a restart from the beginning.
  EXPECT_EQ(PageOfHistory(history, descending), std::nullopt);
}

TEST(OrderIDTest, NamesEachTransactionByTenLettersAndOnlyThose) {
  // The last id, 2^40 + 7, doesn't fit in 32 bits, so the round trip shows that the high bits
  // survive.
  for (std::uint64_t id : {1ULL, 2ULL, 99ULL, 123456789ULL, (1ULL << 40) + 7}) {
    const std::string order = OrderIDOf(id);
    EXPECT_EQ(order.size(), 10u);
    EXPECT_EQ(order[0], 'M');
    EXPECT_EQ(TransactionOfOrderID(order), id) << order;
  }
  EXPECT_NE(OrderIDOf(1), OrderIDOf(2));
  // In turn: empty, too short, a wrong first letter, a letter O among the zeros, and one character
  // too many.
  for (const char* other : {"", "M", "X000000000", "M00000000O", "M0000000000"})
    EXPECT_EQ(TransactionOfOrderID(other), std::nullopt) << other;
}

// ---- Threads ----------------------------------------------------------------------------------

// Purchases on several threads while a server reads each one back through the Server API and
// the webhook hears of each: the store, the API's pool and the sender share the store's state.
class ServerThreadsTest : public StoreTest {};

TEST_F(ServerThreadsTest, AnswersAndNotifiesWhilePurchasesGoOnOtherThreads) {
  constexpr int kThreads = 4, kEach = 8;
  std::atomic<int> heard{0};
  http::Server hook;
  hook.post("/hook", [&](const http::Request&, http::Response& response) {
    heard.fetch_add(1);
    response.status = 200;
  });
  // Port 0 lets the system pick a free port; the value returned is the one the URL below must use.
  const auto hookPort = hook.listen("127.0.0.1", 0);
  ASSERT_TRUE(hookPort);

  KeyPair key;
  // ServerApi::start is handed no keys, so the token's key goes into the shared set.
  ServerApiKeys::shared().add(
      std::make_shared<const ServerApiKey>("THREADS", "issuer", key.publicPem()));
  // The expiry is taken from the real clock, not kNow, since the running API is given no time to
  // check against.
  const std::string token = "Bearer " + key.sign({{"alg", "ES256"}, {"kid", "THREADS"}},
                                                 {{"iss", "issuer"},
                                                  {"exp", std::time(nullptr) + 300},
                                                  {"aud", "appstoreconnect-v1"},
                                                  {"bid", store->appBundleID()}});
  NotificationSender& sender = NotificationSender::shared();
  // The sender's history is the process's: what earlier tests sent is not this test's.
  const std::size_t sentBefore = sender.history().size();
  // Set before the first purchase, so that the hook hears of all of them.
  sender.setURL(*store, "http://127.0.0.1:" + std::to_string(*hookPort) + "/hook");
  auto api = ServerApi::start(*store, 0);

  std::atomic<int> answered{0};
  std::vector<std::thread> buyers;
  // The threads use this function's locals by reference, so they must be joined before it returns.
  for (int i = 0; i < kThreads; ++i)
    buyers.emplace_back([&] {
      for (int n = 0; n < kEach; ++n) {
        const auto id = bought(kCoins).id;
        const auto answer =
            LoopbackRequest(api->port(), "GET", "/inApps/v1/transactions/" + std::to_string(id),
                            {{"Authorization", token}});
        if (answer.status == 200 && answer.body.find("signedTransactionInfo") != std::string::npos)
          answered.fetch_add(1);
      }
    });
  for (auto& buyer : buyers) buyer.join();
  EXPECT_EQ(answered.load(), kThreads * kEach);

  // Every notification's attempt is recorded before the store goes: the sender reads it.
  const auto delivered = [&] {
    // `sent` is a copy, so its size and entries stay fixed during the count while the sender goes
    // on recording.
    int done = 0;
    const auto sent = sender.history();
    for (std::size_t i = sentBefore; i < sent.size(); ++i)
      if (!sent[i].attempts.empty() && sent[i].attempts.back().sendAttemptResult == "SUCCESS")
        ++done;
    return done;
  };
  // The deadline turns a lost notification into a failed check instead of an endless wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (delivered() < kThreads * kEach && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  // Exactly one notification per purchase, 4 * 8 = 32 in all. The hook counts before it answers
  // 200, so each delivery recorded as a success is already in `heard`.
  EXPECT_EQ(heard.load(), kThreads * kEach);
  // The sender outlives this test, so the URL is withdrawn before the hook behind it closes.
  sender.setURL(*store, std::nullopt);
  api->close();
  hook.close();
}

}  // namespace
}  // namespace local_store::testing
