// The store file: every field of a record and of the settings survives the stored form, and the
// file's ids and layout hold across the processes (here: connections) that open it.

#include "local_store/persistence/store_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "local_store/persistence/record_reader.h"
#include "local_store/persistence/record_storage.h"
#include "local_store/persistence/store_checksum.h"
#include "store_fixture.h"

namespace local_store::testing {
namespace {

using storekit::Date;
using namespace std::chrono_literals;

// A record with every field away from its default, so a field the stored form drops shows.
TransactionRecord EveryFieldSet() {
  TransactionRecord r;
  auto& t = r.transaction;
  t.id = 9007199254740993ULL;  // beyond a double's integers
  t.originalID = 41;
  t.webOrderLineItemID = "77";
  t.productID = "com.example.app.pro.monthly";
  t.subscriptionGroupID = "21496710";
  t.appBundleID = "com.example.other";
  t.purchaseDate = Date::fromMilliseconds(1700000000123);
  t.originalPurchaseDate = Date::fromMilliseconds(1600000000456);
  t.expirationDate = Date::fromMilliseconds(1800000000789);
  t.purchasedQuantity = 3;
  t.isUpgraded = true;
  t.ownershipType = storekit::OwnershipType::familyShared();
  t.signedDate = Date::fromMilliseconds(-5);
  t.revocationDate = Date::fromMilliseconds(1750000000000);
  t.revocationReason = storekit::RevocationReason{{7}};
  t.productType = storekit::ProductType{{"Raw Type"}};
  t.appAccountToken = foundation::ParseUuid("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
  t.offerType = storekit::TransactionOfferType::winBack();
  t.offerID = "back";
  t.jsonRepresentation = {'{', '}', 0, 255};
  t.deviceVerification = {1, 2, 3, 0, 250};
  t.deviceVerificationNonce = *foundation::ParseUuid("11111111-2222-4333-8444-555555555555");
  r.jwsRepresentation = "a.b.c";
  r.transactionReason = "RENEWAL";
  r.price = foundation::Decimal::fromString("4.99");
  r.currencyCode = "EUR";
  r.storefront = "FRA";
  r.finished = true;
  r.pendingAskToBuyConfirmation = true;
  r.hasPurchaseIssue = true;
  r.autoRenewEnabled = true;
  OfferDefinition offer;
  offer.id = "back";
  offer.type = storekit::SubscriptionOfferType::winBack();
  offer.price = foundation::Decimal::fromString("0.99");
  offer.period.unit.rawValue = "Q";
  offer.period.value = 2;
  offer.periodCount = 6;
  offer.paymentMode = storekit::PaymentMode::payUpFront();
  offer.codeEligibility = CodeEligibility{false, true, false};
  r.offer = offer;
  r.offerPeriodsLeft = 5;
  r.environment = StoreEnvironment::sandbox;
  r.renewalProductID = "next.plan";
  r.billingRetryEndDate = Date::fromMilliseconds(1760000000000);
  r.gracePeriodExpirationDate = Date::fromMilliseconds(1755000000000);
  r.expirationReason = 3;
  r.priceIncrease = foundation::Decimal::fromString("5.99");
  r.priceIncreaseConsented = true;
  r.regularPrice = foundation::Decimal::fromString("5.49");
  return r;
}

void ExpectSameRecord(const TransactionRecord& a, const TransactionRecord& b) {
  const auto &x = a.transaction, &y = b.transaction;
  EXPECT_EQ(x.id, y.id);
  EXPECT_EQ(x.originalID, y.originalID);
  EXPECT_EQ(x.webOrderLineItemID, y.webOrderLineItemID);
  EXPECT_EQ(x.productID, y.productID);
  EXPECT_EQ(x.subscriptionGroupID, y.subscriptionGroupID);
  EXPECT_EQ(x.appBundleID, y.appBundleID);
  EXPECT_EQ(x.purchaseDate, y.purchaseDate);
  EXPECT_EQ(x.originalPurchaseDate, y.originalPurchaseDate);
  EXPECT_EQ(x.expirationDate, y.expirationDate);
  EXPECT_EQ(x.purchasedQuantity, y.purchasedQuantity);
  EXPECT_EQ(x.isUpgraded, y.isUpgraded);
  EXPECT_EQ(x.ownershipType, y.ownershipType);
  EXPECT_EQ(x.signedDate, y.signedDate);
  EXPECT_EQ(x.revocationDate, y.revocationDate);
  EXPECT_EQ(x.revocationReason, y.revocationReason);
  EXPECT_EQ(x.productType, y.productType);
  EXPECT_EQ(x.appAccountToken, y.appAccountToken);
  EXPECT_EQ(x.offerType, y.offerType);
  EXPECT_EQ(x.offerID, y.offerID);
  EXPECT_EQ(x.jsonRepresentation, y.jsonRepresentation);
  EXPECT_EQ(x.deviceVerification, y.deviceVerification);
  EXPECT_EQ(x.deviceVerificationNonce, y.deviceVerificationNonce);
  EXPECT_EQ(a.jwsRepresentation, b.jwsRepresentation);
  EXPECT_EQ(a.transactionReason, b.transactionReason);
  EXPECT_EQ(a.price, b.price);
  EXPECT_EQ(a.currencyCode, b.currencyCode);
  EXPECT_EQ(a.storefront, b.storefront);
  EXPECT_EQ(a.finished, b.finished);
  EXPECT_EQ(a.pendingAskToBuyConfirmation, b.pendingAskToBuyConfirmation);
  EXPECT_EQ(a.hasPurchaseIssue, b.hasPurchaseIssue);
  EXPECT_EQ(a.autoRenewEnabled, b.autoRenewEnabled);
  ASSERT_EQ(a.offer.has_value(), b.offer.has_value());
  if (a.offer) {
    EXPECT_EQ(a.offer->id, b.offer->id);
    EXPECT_EQ(a.offer->type, b.offer->type);
    EXPECT_EQ(a.offer->price, b.offer->price);
    EXPECT_EQ(a.offer->period.unit, b.offer->period.unit);
    EXPECT_EQ(a.offer->period.value, b.offer->period.value);
    EXPECT_EQ(a.offer->periodCount, b.offer->periodCount);
    EXPECT_EQ(a.offer->paymentMode, b.offer->paymentMode);
    ASSERT_EQ(a.offer->codeEligibility.has_value(), b.offer->codeEligibility.has_value());
    if (a.offer->codeEligibility) {
      EXPECT_EQ(a.offer->codeEligibility->newCustomers, b.offer->codeEligibility->newCustomers);
      EXPECT_EQ(a.offer->codeEligibility->existingSubscribers,
                b.offer->codeEligibility->existingSubscribers);
      EXPECT_EQ(a.offer->codeEligibility->expiredSubscribers,
                b.offer->codeEligibility->expiredSubscribers);
    }
  }
  EXPECT_EQ(a.offerPeriodsLeft, b.offerPeriodsLeft);
  EXPECT_EQ(a.environment, b.environment);
  EXPECT_EQ(a.renewalProductID, b.renewalProductID);
  EXPECT_EQ(a.billingRetryEndDate, b.billingRetryEndDate);
  EXPECT_EQ(a.gracePeriodExpirationDate, b.gracePeriodExpirationDate);
  EXPECT_EQ(a.expirationReason, b.expirationReason);
  EXPECT_EQ(a.priceIncrease, b.priceIncrease);
  EXPECT_EQ(a.priceIncreaseConsented, b.priceIncreaseConsented);
  EXPECT_EQ(a.regularPrice, b.regularPrice);
}

TransactionRecord ThroughText(const TransactionRecord& record) {
  return RecordFromStored(nlohmann::json::parse(StoredRecord(record).dump()));
}

TEST(RecordStorage, EveryFieldOfARecordRoundTrips) {
  const TransactionRecord record = EveryFieldSet();
  ExpectSameRecord(ThroughText(record), record);
  ExpectSameRecord(ThroughText(TransactionRecord{}), TransactionRecord{});
}

TEST(RecordStorage, EverySettingRoundTrips) {
  Settings settings;
  settings.storefront = "JPN";
  settings.locale = "ja_JP";
  settings.askToBuyEnabled = true;
  settings.interruptedPurchasesEnabled = true;
  settings.storeErrors[1] = storekit::StoreError(storekit::StoreError::Domain::purchase,
                                                 storekit::StoreError::ineligibleForOffer, "no");
  settings.verificationError = storekit::VerificationError{{"madeUpCase"}, "described"};
  settings.environment = StoreEnvironment::sandbox;
  settings.billingRetryOnRenewal = true;
  settings.billingGracePeriodEnabled = true;
  settings.storeErrors[kStoreApiCount - 2] =
      storekit::StoreError(storekit::StoreError::Domain::storeKit, 2, "last");
  for (const auto& rate :
       {*TimeRate::named("oneRenewalEveryMinute"), *TimeRate::accelerated(2.5)}) {
    settings.timeRate = rate;
    const Settings read =
        SettingsFromStored(nlohmann::json::parse(StoredSettings(settings).dump()));
    EXPECT_EQ(read.storefront, "JPN");
    EXPECT_EQ(read.locale, "ja_JP");
    EXPECT_TRUE(read.askToBuyEnabled);
    EXPECT_TRUE(read.interruptedPurchasesEnabled);
    EXPECT_EQ(read.timeRate.name(), rate.name());
    EXPECT_EQ(read.timeRate.factor(), rate.factor());
    EXPECT_FALSE(read.storeErrors[0]);
    ASSERT_TRUE(read.storeErrors[1]);
    EXPECT_EQ(read.storeErrors[1]->domain(), storekit::StoreError::Domain::purchase);
    EXPECT_EQ(read.storeErrors[1]->code(), storekit::StoreError::ineligibleForOffer);
    EXPECT_EQ(read.storeErrors[1]->localizedDescription(), "no");
    ASSERT_TRUE(read.verificationError);
    EXPECT_EQ(read.verificationError->rawValue, "madeUpCase");
    EXPECT_EQ(read.verificationError->localizedDescription, "described");
    EXPECT_EQ(read.environment, StoreEnvironment::sandbox);
    EXPECT_TRUE(read.billingRetryOnRenewal);
    EXPECT_TRUE(read.billingGracePeriodEnabled);
    ASSERT_TRUE(read.storeErrors[kStoreApiCount - 2]);
    EXPECT_EQ(read.storeErrors[kStoreApiCount - 2]->localizedDescription(), "last");
  }
}

TEST(RecordStorage, AnAbsentMemberKeepsItsDefaultOnlyWhereDefaultsAreKept) {
  auto stored = StoredRecord(EveryFieldSet());
  stored.erase("offerPeriodsLeft");  // as a first-layout file written before the field existed
  stored["transaction"].erase("offerID");
  const TransactionRecord read = RecordFromStored(stored, MissingMembers::keepDefault);
  EXPECT_EQ(read.offerPeriodsLeft, 0);
  EXPECT_FALSE(read.transaction.offerID);
  EXPECT_TRUE(read.finished);
  EXPECT_THROW(RecordFromStored(stored), std::invalid_argument);
}

// Each fault is refused naming its member, in either reading.
TEST(RecordStorage, AMissingUnknownOrWrongMemberIsNamed) {
  using Change = std::function<void(nlohmann::json&)>;
  auto set = [](const char* pointer, nlohmann::json value) -> Change {
    return [=](nlohmann::json& stored) { stored[nlohmann::json::json_pointer(pointer)] = value; };
  };
  const struct {
    Change change;
    const char* message;
    bool alsoKeepingDefaults;
  } faults[] = {
      {set("/transaction/id", -1), "/transaction/id: expected a non-negative integer", true},
      {set("/transaction/deviceVerification", "not base64!"), "/transaction/deviceVerification",
       true},
      {set("/price", "4,99"), "/price: \"4,99\" is not a decimal", true},
      {set("/offer/period/unit", 3), "/offer/period/unit: expected a text", true},
      {set("/environment", "Production"), "/environment: \"Production\" is not an environment",
       true},
      {set("/finished", 0), "/finished: expected true or false", true},
      {[](auto& stored) { stored.erase("finished"); }, "/finished: missing", false},
      {[](auto& stored) { stored["offer"].erase("periodCount"); }, "/offer/periodCount: missing",
       false},
      {[](auto& stored) { stored["finishd"] = true; }, "/finishd: unknown member", true},
      {[](auto& stored) { stored["transaction"]["extra"] = 1; },
       "/transaction/extra: unknown member", true},
  };
  for (const auto& fault : faults) {
    auto broken = StoredRecord(EveryFieldSet());
    fault.change(broken);
    for (const auto missing : {MissingMembers::refuse, MissingMembers::keepDefault}) {
      if (missing == MissingMembers::keepDefault && !fault.alsoKeepingDefaults) continue;
      try {
        RecordFromStored(broken, missing);
        ADD_FAILURE() << fault.message << " was read";
      } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find(fault.message), std::string::npos) << error.what();
      }
    }
  }
  Settings settings;
  settings.verificationError = storekit::VerificationError{{"madeUpCase"}, "described"};
  auto stored = StoredSettings(settings);
  stored["verificationError"]["rawValeu"] = "x";
  EXPECT_THROW(SettingsFromStored(stored), std::invalid_argument);
  stored = StoredSettings(settings);
  stored.erase("locale");
  EXPECT_THROW(SettingsFromStored(stored), std::invalid_argument);
  EXPECT_EQ(SettingsFromStored(stored, MissingMembers::keepDefault).locale, "en_US");
}

// A store that signs its records anew reads their old signed texts as empty, cut out of the text
// before it is parsed; one that is not as the store writes it is parsed whole.
TEST(RecordStorage, TheSignedTextsAreCutOutUnlessTheyHoldAnEscape) {
  TransactionRecord record = EveryFieldSet();
  TransactionRecord unsigned_ = record;
  unsigned_.jwsRepresentation = std::string();
  unsigned_.transaction.jsonRepresentation = storekit::Bytes();
  const auto read = [](const std::string& text) {
    return StoredRecord(RecordFromStored(nlohmann::json::parse(WithoutSignedTexts(text)))).dump();
  };
  EXPECT_EQ(read(StoredRecord(record).dump()), StoredRecord(unsigned_).dump());
  record.jwsRepresentation = unsigned_.jwsRepresentation = "a.\"b\".c";
  EXPECT_EQ(read(StoredRecord(record).dump()), StoredRecord(unsigned_).dump());
  EXPECT_EQ(WithoutSignedTexts("{\"jwsRepresentation\":\"unterminated"),
            "{\"jwsRepresentation\":\"unterminated");
}

// The text a record is stored as is dump()'s, byte for byte, whatever its texts hold; a text that
// is not UTF-8 is refused as dump() refuses it.
TEST(RecordStorage, TheStoredTextIsTheDumpOfTheStoredForm) {
  const nlohmann::json cases[] = {
      StoredRecord(EveryFieldSet()),
      {{"quote", "a\"b"}, {"backslash", "a\\b"}, {"controls", std::string("\n\t\x01\x1f\0", 5)}},
      {{"beyondAscii", "\x7f caf\xc3\xa9 \xe2\x80\x99 \xf0\x9f\x8d\x8e"}, {"empty", ""}},
      {{"numbers", {0, -1, 18446744073709551615ULL, 2.5, -0.0}},
       {"nested", {{"a", {nullptr, true}}}}},
      nlohmann::json::array(),
      nlohmann::json::object(),
  };
  for (const auto& stored : cases) EXPECT_EQ(StoredText(stored), stored.dump());
  const nlohmann::json broken = {{"text", "ok \xc3"}};
  EXPECT_THROW(broken.dump(), nlohmann::json::type_error);
  EXPECT_THROW(StoredText(broken), nlohmann::json::type_error);
}

// The text a record is written as, straight from its fields, reads as its stored form whatever
// its texts hold; a text that is not UTF-8 is refused as dump() refuses it.
TEST(RecordStorage, TheStoredRecordTextReadsAsTheStoredForm) {
  const auto with = [](const std::function<void(TransactionRecord&)>& change) {
    TransactionRecord record = EveryFieldSet();
    change(record);
    return record;
  };
  const TransactionRecord cases[] = {
      EveryFieldSet(),
      TransactionRecord(),  // absent optionals, no offer, empty texts
      with([](TransactionRecord& r) {
        r.transaction.productID = "a\"b\\c";
        r.storefront = std::string("\n\t\x01\x1f\0", 5);
        r.jwsRepresentation = "\x7f caf\xc3\xa9 \xe2\x80\x99 \xf0\x9f\x8d\x8e";
        r.offer->codeEligibility.reset();
      }),
  };
  for (const auto& record : cases)
    EXPECT_EQ(nlohmann::json::parse(StoredRecordText(record)), StoredRecord(record));
  const TransactionRecord broken = with([](TransactionRecord& r) { r.currencyCode = "ok \xc3"; });
  EXPECT_THROW(StoredRecord(broken).dump(), nlohmann::json::type_error);
  EXPECT_THROW(StoredRecordText(broken), nlohmann::json::type_error);
}

class StoreFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = std::filesystem::temp_directory_path() / "store-file-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    path = folder / "store.db";
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::filesystem::path folder;
  std::string path;
};

// The bytes of a regular file (none of anything else, which reading could wait on).
std::string ReadBytes(const std::string& path) {
  if (!std::filesystem::is_regular_file(path)) return {};
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A file of the first layout, with no checksums, up to the record of transaction 2.
constexpr const char* kFirstLayoutWithTransaction2 =
    "PRAGMA journal_mode = WAL;"
    "CREATE TABLE transactions (id INTEGER PRIMARY KEY, record TEXT NOT NULL);"
    "CREATE TABLE settings (name TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE counters (name TEXT PRIMARY KEY, next INTEGER NOT NULL);"
    "INSERT INTO counters VALUES ('transactionID', 3), ('webOrderLineItemID', 78);"
    "INSERT INTO transactions VALUES (2, ";

// Opening `path` is refused with a message holding each of `parts`, and leaves it as it was.
void ExpectRefusedAsItWas(const std::string& path, std::initializer_list<std::string> parts) {
  const std::string before = ReadBytes(path);
  StoreFile::Contents contents;
  try {
    StoreFile::open(path, contents);
    ADD_FAILURE() << path << " was opened";
  } catch (const StoreFileError& error) {
    for (const std::string& part : parts)
      EXPECT_NE(std::string(error.what()).find(part), std::string::npos) << error.what();
  }
  EXPECT_EQ(ReadBytes(path), before) << path;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Runs SQL of another program (the system's SQLite) on a file.
void Sql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << (message ? message : "") << " in " << sql;
  sqlite3_free(message);
  sqlite3_close(db);
}

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

// What a file holds, in the stored form: equal texts, equal data.
std::string Described(const StoreFile::Contents& contents) {
  std::string text;
  for (const auto& record : contents.records) text += StoredRecord(record).dump() + "\n";
  if (contents.settings) text += StoredSettings(*contents.settings).dump() + "\n";
  if (contents.appTransactionID) text += *contents.appTransactionID + "\n";
  return text + std::to_string(contents.nextTransactionID) + " " +
         std::to_string(contents.nextWebOrderLineItemID);
}

// A small store file: three records, taken ids, the settings.
void WriteSmallStore(const std::string& path) {
  StoreFile::Contents contents;
  auto file = StoreFile::open(path, contents);
  for (std::uint64_t id = 1; id <= 3; ++id) {
    TransactionRecord record = EveryFieldSet();
    record.transaction.id = file->take(StoreCounter::transactionID, 1);
    record.transaction.webOrderLineItemID =
        std::to_string(file->take(StoreCounter::webOrderLineItemID, 1));
    record.finished = id % 2 == 1;
    file->put(record);
  }
  Settings settings;
  settings.locale = "de_DE";
  file->saveSettings(settings);
  file->saveAppTransactionID("12345678901234567");
  file->endTurn();
}

TEST_F(StoreFileTest, RecordsAndSettingsAreThereAtTheNextOpen) {
  StoreFile::Contents contents;
  {
    auto file = StoreFile::open(path, contents);
    EXPECT_TRUE(contents.records.empty());
    EXPECT_FALSE(contents.settings);
    EXPECT_FALSE(contents.appTransactionID);
    // Ids as the store takes them, from the file's counters.
    file->take(StoreCounter::transactionID, 3);
    file->take(StoreCounter::webOrderLineItemID, 77);
    TransactionRecord first = EveryFieldSet(), second = EveryFieldSet();
    first.transaction.id = 2;
    second.transaction.id = 1;
    file->put(first);
    file->put(second);
    first.finished = false;
    file->put(first);  // a change replaces the row
    TransactionRecord gone;
    gone.transaction.id = 3;
    file->put(gone);
    file->erase(3);
    Settings settings;
    settings.locale = "de_DE";
    file->saveSettings(settings);
    file->saveAppTransactionID("10000000000000042");
    file->endTurn();
  }
  StoreFile::Contents again;
  auto file = StoreFile::open(path, again);
  ASSERT_EQ(again.records.size(), 2u);
  EXPECT_EQ(again.records[0].transaction.id, 1u);  // in id order
  EXPECT_TRUE(again.records[0].finished);
  EXPECT_FALSE(again.records[1].finished);
  ASSERT_TRUE(again.settings);
  EXPECT_EQ(again.settings->locale, "de_DE");
  EXPECT_EQ(again.appTransactionID, "10000000000000042");
  file->clear();
  file->endTurn();
  StoreFile::Contents cleared;
  StoreFile::open(path, cleared);
  EXPECT_TRUE(cleared.records.empty());
}

TEST_F(StoreFileTest, EveryOpeningOfTheFileCountsOutIdsOfItsOwn) {
  StoreFile::Contents contents;
  auto a = StoreFile::open(path, contents);
  auto b = StoreFile::open(path, contents);
  auto take = [](StoreFile& file, StoreCounter counter, std::uint64_t floor) {
    const auto id = file.take(counter, floor);
    file.endTurn();
    return id;
  };
  EXPECT_EQ(take(*a, StoreCounter::transactionID, 1), 1u);
  EXPECT_EQ(take(*b, StoreCounter::transactionID, 1), 2u);
  EXPECT_EQ(take(*a, StoreCounter::transactionID, 1), 3u);
  // An opening that counted further on its own (ids handed out before the file) stays ahead.
  EXPECT_EQ(take(*b, StoreCounter::transactionID, 10), 10u);
  EXPECT_EQ(take(*a, StoreCounter::transactionID, 1), 11u);
  EXPECT_EQ(take(*a, StoreCounter::webOrderLineItemID, 1), 1u);
}

// Each file the store refuses is named, and left byte for byte as it was: no switch to a
// write-ahead log, no new layout, no rows folded in or written.
TEST_F(StoreFileTest, AFileItRefusesIsNamedAndLeftAsItWas) {
  auto storeFile = [&](const char* name) {
    const std::string made = folder / name;
    WriteSmallStore(made);
    return made;
  };
  const std::string version7 = storeFile("version7.db");
  Sql(version7, "PRAGMA user_version = 7");
  const std::string damaged = storeFile("damaged.db");
  Sql(damaged,
      "UPDATE transactions SET record = replace(record, '\"finished\":true', "
      "'\"finished\":false') WHERE id = 1");
  const std::string behind = storeFile("behind.db");
  const std::string one = RowChecksum("counters", "transactionID", "1");
  Sql(
      behind, "UPDATE counters SET next = 1, checksum = x'" + [&] {
        std::string hex;
        for (const unsigned char c : one) {
          static const char* digits = "0123456789abcdef";
          hex += digits[c >> 4];
          hex += digits[c & 15];
        }
        return hex;
      }() + "' WHERE name = 'transactionID'");
  const std::string firstLayoutBehind = folder / "first-behind.db";
  Sql(firstLayoutBehind,
      "PRAGMA journal_mode = WAL;"
      "CREATE TABLE transactions (id INTEGER PRIMARY KEY, record TEXT NOT NULL);"
      "CREATE TABLE settings (name TEXT PRIMARY KEY, value TEXT NOT NULL);"
      "CREATE TABLE counters (name TEXT PRIMARY KEY, next INTEGER NOT NULL);"
      "INSERT INTO counters VALUES ('transactionID', 1), ('webOrderLineItemID', 100);"
      "INSERT INTO transactions VALUES (1, " +
          Quoted([] {
            TransactionRecord record = EveryFieldSet();
            record.transaction.id = 1;
            return StoredRecord(record).dump();
          }()) +
          ");"
          "PRAGMA user_version = 1;");
  const std::string foreign = folder / "foreign.db";
  Sql(foreign, "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('mine')");
  const std::string foreignLog = folder / "foreign-wal.db";
  Sql(foreignLog, "PRAGMA journal_mode = WAL; CREATE TABLE notes (text TEXT)");
  const std::string text = folder / "notes.txt";
  WriteBytes(text, std::string(4096, 'n'));
  const std::string fifo = folder / "store.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  const struct {
    std::string path;
    const char* message;
  } cases[] = {
      {version7, "schema version 7, this store reads versions 1 to 3"},
      {damaged, "transaction 1: damaged: its checksum does not match what it holds"},
      {behind, "counter transactionID: 1 is behind the history, which holds transaction 1"},
      {firstLayoutBehind, "counter transactionID: 1 is behind the history"},
      {foreign, "a database of something else"},
      {foreignLog, "a database of something else"},
      {text, "file is not a database"},
      {fifo, "cannot open: it is not a regular file"},
      {(folder / "missing" / "store.db").string(), "cannot open"},
  };
  for (const auto& c : cases) {
    ExpectRefusedAsItWas(c.path, {"store file " + c.path + ": ", c.message});
    for (const char* companion : {"-wal", "-shm", "-lock"})
      EXPECT_FALSE(std::filesystem::exists(c.path + companion)) << c.path << companion;
  }
}

TEST_F(StoreFileTest, AFileOfTheFirstLayoutOpensAndIsUpgraded) {
  TransactionRecord record = EveryFieldSet();
  record.transaction.id = 2;
  auto stored = StoredRecord(record);
  stored.erase("offerPeriodsLeft");  // written before the field existed
  Settings settings;
  settings.locale = "fr_FR";
  auto storedSettings = StoredSettings(settings);
  storedSettings.erase("billingGracePeriodEnabled");
  Sql(path, std::string(kFirstLayoutWithTransaction2) + Quoted(stored.dump()) +
                ");INSERT INTO settings VALUES ('settings', " + Quoted(storedSettings.dump()) +
                ");PRAGMA user_version = 1;");
  record.offerPeriodsLeft = 0;
  StoreFile::Contents first;
  StoreFile::open(path, first);
  ASSERT_EQ(first.records.size(), 1u);
  ExpectSameRecord(first.records[0], record);
  ASSERT_TRUE(first.settings);
  EXPECT_EQ(first.settings->locale, "fr_FR");
  EXPECT_EQ(first.nextTransactionID, 3u);
  EXPECT_EQ(first.nextWebOrderLineItemID, 78u);
  // Now of the current layout, read strictly and with checksums, holding the same.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* version = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &version, nullptr);
  ASSERT_EQ(sqlite3_step(version), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(version, 0), StoreFile::kSchemaVersion);
  sqlite3_finalize(version);
  sqlite3_close(db);
  StoreFile::Contents again;
  auto file = StoreFile::open(path, again);
  EXPECT_EQ(Described(again), Described(first));
  EXPECT_EQ(file->take(StoreCounter::transactionID, 1), 3u);
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (const unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// A finish is a mark beside the record's row, which stays as it was written: the mark reads as
// finished, goes with the row when the row is written again or erased, and a mark that is damaged
// or names no transaction is refused.
TEST_F(StoreFileTest, AFinishIsAMarkBesideItsRowUntilTheRowIsWrittenAgain) {
  TransactionRecord record = EveryFieldSet();
  record.finished = false;
  record.transaction.webOrderLineItemID.reset();
  const auto finishedOf = [&](const std::string& file) {
    StoreFile::Contents contents;
    StoreFile::open(file, contents);
    std::map<std::uint64_t, bool> finished;
    for (const auto& r : contents.records) finished[r.transaction.id] = r.finished;
    return finished;
  };
  {
    StoreFile::Contents contents;
    auto file = StoreFile::open(path, contents);
    for (std::uint64_t id = 1; id <= 3; ++id) {
      record.transaction.id = file->take(StoreCounter::transactionID, 1);
      file->put(record);
      file->markFinished(id);
    }
    file->endTurn();
  }
  EXPECT_EQ(finishedOf(path), (std::map<std::uint64_t, bool>{{1, true}, {2, true}, {3, true}}));
  const std::string marked = folder / "marked.db";
  std::filesystem::copy_file(path, marked);
  {
    StoreFile::Contents contents;
    auto file = StoreFile::open(path, contents);
    record.transaction.id = 2;
    file->put(record);  // unfinished, as the row now says
    file->erase(3);
    record.transaction.id = 3;
    file->put(record);  // the same id again, never finished
    file->endTurn();
  }
  EXPECT_EQ(finishedOf(path), (std::map<std::uint64_t, bool>{{1, true}, {2, false}, {3, false}}));

  const auto damagedCopy = [&](const char* name, const std::string& sql) {
    const std::string copy = folder / name;
    std::filesystem::copy_file(marked, copy);
    Sql(copy, sql);
    return copy;
  };
  const struct {
    std::string path;
    const char* message;
  } cases[] = {
      {damagedCopy("checksum.db", "UPDATE finished SET checksum = x'" +
                                      Hex(RowChecksum("finished", "1", "x")) + "' WHERE id = 1"),
       "transaction 1: damaged: its finish's checksum does not match what it holds"},
      {damagedCopy("moved.db", "UPDATE finished SET id = 7 WHERE id = 2"),
       "transaction 7: damaged: its finish's checksum does not match what it holds"},
      {damagedCopy("orphan.db", "DELETE FROM transactions WHERE id = 3"),
       "transaction 3: finished, but the file holds no such transaction"},
  };
  for (const auto& c : cases) ExpectRefusedAsItWas(c.path, {c.message});
}

// A file of the second layout, whose finishes are in their rows, opens as it was and keeps the
// finishes made since as marks.
TEST_F(StoreFileTest, AFileOfTheSecondLayoutOpensAndIsUpgraded) {
  TransactionRecord finished = EveryFieldSet(), open = EveryFieldSet();
  finished.transaction.id = 1;
  open.transaction.id = 2;
  open.finished = false;
  std::string sql =
      "PRAGMA journal_mode = WAL;"
      "CREATE TABLE transactions (id INTEGER PRIMARY KEY, record TEXT NOT NULL, checksum BLOB "
      "NOT NULL);"
      "CREATE TABLE settings (name TEXT PRIMARY KEY, value TEXT NOT NULL, checksum BLOB NOT NULL);"
      "CREATE TABLE counters (name TEXT PRIMARY KEY, next INTEGER NOT NULL, checksum BLOB NOT "
      "NULL);";
  for (const auto* record : {&finished, &open}) {
    const std::string id = std::to_string(record->transaction.id);
    const std::string text = StoredRecord(*record).dump();
    sql += "INSERT INTO transactions VALUES (" + id + ", " + Quoted(text) + ", x'" +
           Hex(RowChecksum("transactions", id, text)) + "');";
  }
  for (const auto& [name, next] : {std::pair("transactionID", "3"), {"webOrderLineItemID", "78"}})
    sql += "INSERT INTO counters VALUES ('" + std::string(name) + "', " + next + ", x'" +
           Hex(RowChecksum("counters", name, next)) + "');";
  Sql(path, sql + "PRAGMA user_version = 2;");
  StoreFile::Contents first;
  {
    auto file = StoreFile::open(path, first);
    ASSERT_EQ(first.records.size(), 2u);
    ExpectSameRecord(first.records[0], finished);
    ExpectSameRecord(first.records[1], open);
    file->markFinished(2);
    file->endTurn();
  }
  StoreFile::Contents again;
  StoreFile::open(path, again);
  ASSERT_EQ(again.records.size(), 2u);
  EXPECT_TRUE(again.records[1].finished);
  again.records[1].finished = false;
  EXPECT_EQ(Described(again), Described(first));
}

// A store that opens a file of the first layout writes its records again signed anew, as it
// hands them out.
TEST_F(StoreFileTest, AStoreUpgradingAFileOfTheFirstLayoutWritesItsRecordsSigned) {
  TransactionRecord record = EveryFieldSet();
  record.transaction.id = 2;
  record.transaction.productID = kCoins;
  Sql(path, std::string(kFirstLayoutWithTransaction2) + Quoted(StoredRecord(record).dump()) +
                ");PRAGMA user_version = 1;");
  LocalStore store;
  store.loadConfiguration(ExampleConfiguration(), path);
  const auto handedOut = store.transactionRecords().at(0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* row = nullptr;
  sqlite3_prepare_v2(db, "SELECT record FROM transactions WHERE id = 2", -1, &row, nullptr);
  ASSERT_EQ(sqlite3_step(row), SQLITE_ROW);
  const auto stored =
      nlohmann::json::parse(reinterpret_cast<const char*>(sqlite3_column_text(row, 0)));
  sqlite3_finalize(row);
  sqlite3_close(db);
  const std::string jws = stored.at("jwsRepresentation");
  EXPECT_NE(jws, "a.b.c");
  EXPECT_EQ(std::count(jws.begin(), jws.end(), '.'), 2) << jws;
  EXPECT_EQ(stored.at("transaction").at("signedDate"),
            handedOut.transaction.signedDate.millisecondsSince1970());
}

// The app's download is the store file's: every store that opens the file signs with the id it
// first kept, and a file from before the id was kept takes the opener's and keeps that.
TEST_F(StoreFileTest, TheAppTransactionIdIsTheFilesAcrossOpens) {
  const auto opened = [&](bool buy) {
    LocalStore store;
    const std::string own = store.appTransactionID();
    store.loadConfiguration(ExampleConfiguration(), path);
    if (buy) store.buyProduct(kCoins);
    const auto records = store.transactionRecords();
    for (const auto& record : records)
      EXPECT_EQ(record.appTransactionID, store.appTransactionID()) << "signed again at open";
    return std::pair(own, store.appTransactionID());
  };
  const auto [firstOwn, first] = opened(true);
  EXPECT_EQ(first, firstOwn);
  const auto [secondOwn, second] = opened(false);
  EXPECT_NE(secondOwn, firstOwn);
  EXPECT_EQ(second, first);
  Sql(path, "DELETE FROM settings WHERE name = 'appTransactionId'");
  const auto [thirdOwn, third] = opened(false);
  EXPECT_EQ(third, thirdOwn);
  EXPECT_EQ(opened(false).second, third);
}

// Single bytes of a small store file changed at random: each is refused, leaving the file as it
// was, or opens with exactly what the file held; none opens with anything else.
TEST_F(StoreFileTest, EveryChangedByteIsRefusedOrReadsTheSame) {
  WriteSmallStore(path);
  StoreFile::Contents expected;
  StoreFile::open(path, expected);
  const std::string original = ReadBytes(path);
  const std::string changed = folder / "changed.db";
  std::mt19937 random(20270101);
  int refused = 0;
  for (int i = 0; i < 300; ++i) {
    std::string bytes = original;
    const std::size_t at = random() % bytes.size();
    bytes[at] = static_cast<char>(bytes[at] ^ (1 + random() % 255));
    WriteBytes(changed, bytes);
    StoreFile::Contents read;
    try {
      StoreFile::open(changed, read);
      EXPECT_EQ(Described(read), Described(expected)) << "byte " << at << " opened differently";
    } catch (const StoreFileError& error) {
      ++refused;
      EXPECT_EQ(ReadBytes(changed), bytes) << "byte " << at << ": " << error.what();
    }
    for (const char* companion : {"-wal", "-shm"}) std::filesystem::remove(changed + companion);
  }
  EXPECT_GT(refused, 0);
}

// Purchases signed in parallel (consumables), purchases in the exclusive turn (subscriptions,
// non-consumables) and finishes on several threads, waited for or answered: each finish is
// answered once, and a store opened on the file afterwards has each change once, as it was last
// changed.
TEST_F(StoreFileTest, ChangesFromSeveralThreadsAreAllInTheFile) {
  constexpr int kThreads = 6;
  constexpr int kEach = 20;
  std::vector<std::uint64_t> finished;
  std::mutex finishedMutex;
  std::condition_variable answered;
  std::size_t unanswered = 0;
  {
    LocalStore store;
    store.loadConfiguration(ExampleConfiguration(), path);
    const auto products = store.products({kCoins, kFilters, kMonthly});
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        for (int n = 0; n < kEach; ++n) {
          const auto result = store.purchase(products[(i + n) % products.size()], {});
          if (n % 2 != 0 || !result.verification) continue;
          const std::uint64_t id = result.verification->transaction.id;
          if (i % 2 == 0) {
            store.finish(result.verification->transaction);
            std::lock_guard lock(finishedMutex);
            finished.push_back(id);
            continue;
          }
          {
            std::lock_guard lock(finishedMutex);
            ++unanswered;
          }
          store.finishThen(result.verification->transaction, [&, id](std::exception_ptr failure) {
            EXPECT_EQ(failure, nullptr);
            std::lock_guard lock(finishedMutex);
            finished.push_back(id);
            --unanswered;
            answered.notify_all();
          });
        }
      });
    }
    for (auto& thread : threads) thread.join();
    {
      std::unique_lock lock(finishedMutex);
      ASSERT_TRUE(answered.wait_for(lock, 10s, [&] { return unanswered == 0; }));
    }
    std::set<std::uint64_t> ids;
    for (const auto& record : store.transactionRecords()) ids.insert(record.transaction.id);
    LocalStore reopened;
    reopened.loadConfiguration(ExampleConfiguration(), path);
    std::set<std::uint64_t> reopenedIDs, reopenedFinished;
    for (const auto& record : reopened.transactionRecords()) {
      EXPECT_FALSE(record.jwsRepresentation.empty());
      reopenedIDs.insert(record.transaction.id);
      if (record.finished) reopenedFinished.insert(record.transaction.id);
    }
    EXPECT_EQ(reopenedIDs, ids);
    EXPECT_EQ(reopenedFinished, std::set<std::uint64_t>(finished.begin(), finished.end()));
  }
}

// While a writer's commit is written beside the lock, only a purchase that reads no history takes
// the lock (shared); every other reader and writer is held back until the writer has it again.
TEST(StoreMutexTest, ACommitBesideTheLockHoldsBackAllButPurchasesThatReadNoHistory) {
  StoreMutex mutex;
  std::promise<void> committing, written;
  std::promise<bool> heldAgain;
  std::thread writer([&] {
    std::unique_lock lock(mutex);
    mutex.commitBeside([&] {
      committing.set_value();
      written.get_future().wait();
    });
    heldAgain.set_value(!mutex.try_lock_shared());
  });
  committing.get_future().wait();
  EXPECT_FALSE(mutex.try_lock()) << "a writer went in beside the commit";
  EXPECT_FALSE(mutex.try_lock_shared()) << "a reader went in beside the commit";
  {
    // Not held back: were it, this would never return.
    std::shared_lock beside(mutex.beside());
  }
  // Held back, then let in once the writer lets the lock go.
  auto reader = std::async(std::launch::async, [&] { std::shared_lock lock(mutex); });
  written.set_value();
  EXPECT_TRUE(heldAgain.get_future().get()) << "the writer's turn did not resume";
  writer.join();
  EXPECT_EQ(reader.wait_for(10s), std::future_status::ready);
}

// A full disk while it lasts: no file of the process grows past its first byte.
class DiskFull {
 public:
  DiskFull() {
    getrlimit(RLIMIT_FSIZE, &before_);
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails (EFBIG) instead of killing
    const rlimit full{1, before_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &full);
  }
  ~DiskFull() {
    setrlimit(RLIMIT_FSIZE, &before_);
    signal(SIGXFSZ, SIG_DFL);
  }

 private:
  rlimit before_{};
};

// Purchases and finishes that come together are committed together; when that commit fails,
// every one of them fails, neither the store nor the file holds any of it, and the store goes on
// once there is room.
TEST_F(StoreFileTest, ACommitThatFailsFailsEveryChangeOfItsGroupAndChangesNothing) {
  constexpr int kThreads = 8;
  LocalStore store;
  store.loadConfiguration(ExampleConfiguration(), path);
  const auto coins = store.products({kCoins}).front();
  const auto kept = store.purchase(coins, {}).verification->transaction;
  const auto answeredLater = store.purchase(coins, {}).verification->transaction;
  const auto held = [](const LocalStore& s) {
    std::vector<std::pair<std::uint64_t, bool>> records;
    for (const auto& record : s.transactionRecords())
      records.emplace_back(record.transaction.id, record.finished);
    return records;
  };
  const auto before = held(store);
  std::atomic<int> refused = 0;
  {
    const DiskFull full;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        try {
          if (i == 0) {
            store.finish(kept);
          } else if (i == 1) {
            std::promise<std::exception_ptr> answer;
            store.finishThen(answeredLater,
                             [&](std::exception_ptr failure) { answer.set_value(failure); });
            auto failure = answer.get_future();
            ASSERT_EQ(failure.wait_for(10s), std::future_status::ready);
            if (auto thrown = failure.get()) std::rethrow_exception(thrown);
          } else {
            store.purchase(coins, {});
          }
        } catch (const StoreFileError&) {
          ++refused;
        }
      });
    for (auto& thread : threads) thread.join();
  }
  EXPECT_EQ(refused, kThreads);
  EXPECT_EQ(held(store), before);
  const auto next = store.purchase(coins, {}).verification->transaction;
  store.finish(kept);
  EXPECT_GT(next.id, kept.id);
  LocalStore reopened;
  reopened.loadConfiguration(ExampleConfiguration(), path);
  EXPECT_EQ(held(reopened), (std::vector<std::pair<std::uint64_t, bool>>{
                                {kept.id, true}, {answeredLater.id, false}, {next.id, false}}));
}

}  // namespace
}  // namespace local_store::testing
