// The local store over its store file: what is read at open, and the writer's hooks that keep
// the file in step (the history writes its own changes through its journal).

#include <algorithm>

#include "local_store/local_store.h"

namespace local_store {

LocalStore::OpenedStoreFile LocalStore::openStoreFile(const std::optional<std::string>& path,
                                                      const Settings& settings, storekit::Date now,
                                                      const std::string& appTransactionID,
                                                      const OpenProgress& progress) {
  OpenedStoreFile opened{nullptr, {}, settings, appTransactionID};
  if (!path) return opened;
  StoreFile::Contents contents;
  // Signed anew: the signing identity is made per process, so a token kept from an earlier one
  // would not chain to this process's root, and is not even read; each keeps the environment it
  // was signed for. Stamped as they are read, on the pool, and signed when first handed out (or
  // by the pool before), so a long history opens without waiting for every signature. The file's
  // settings are read before its records: the app's download is the file's, the same across
  // opens, the process's in a file that kept none.
  StoreFile::Reading reading;
  reading.stampForSigning = [now, &contents, &appTransactionID](TransactionRecord& record) {
    record.transaction.signedDate = now;
    record.appTransactionID = contents.appTransactionID.value_or(appTransactionID);
  };
  reading.sign = &Sign;
  reading.progress = progress;
  opened.file = StoreFile::open(*path, contents, reading);
  if (contents.appTransactionID)
    opened.appTransactionID = *contents.appTransactionID;
  else
    opened.file->saveAppTransactionID(appTransactionID);
  opened.nextTransactionID = contents.nextTransactionID;
  opened.history.restore(std::move(contents.records), &Sign);
  opened.history.signRestoredInBackground();
  if (contents.settings)
    opened.settings = std::move(*contents.settings);
  else
    opened.file->saveSettings(settings);
  opened.file->endTurn();
  return opened;
}

void LocalStore::useStoreFileLocked(OpenedStoreFile opened) {
  if (storeFile_) storeFile_->endTurn();
  mutex_.setFile(opened.file.get());
  // The history that goes takes the previous file's journal with it: that file keeps its state.
  history_ = std::move(opened.history);
  history_.setJournal(opened.file);
  settings_ = std::move(opened.settings);
  appTransactionID_ = std::move(opened.appTransactionID);
  // Purchases signed outside the lock take their ids from memory, beyond the file's.
  nextTransactionID_ = std::max(nextTransactionID_, opened.nextTransactionID);
  publishProductsViewLocked();  // the catalogue too, which a new configuration sets just before
  storeFile_ = std::move(opened.file);
  deliveredUnfinished_.clear();
  deliveredEntitlements_.clear();
  reachedApp_.clear();  // ids of another history
  consumptionInformation_.clear();
  // What ended before the history was taken is not news.
  endsHeardUntil_ = clock_.now();
}

std::uint64_t LocalStore::takeTransactionIDLocked() {
  if (storeFile_)
    nextTransactionID_ = storeFile_->take(StoreCounter::transactionID, nextTransactionID_);
  return nextTransactionID_++;
}

std::uint64_t LocalStore::takeWebOrderLineItemIDLocked() {
  if (storeFile_)
    nextWebOrderLineItemID_ =
        storeFile_->take(StoreCounter::webOrderLineItemID, nextWebOrderLineItemID_);
  return nextWebOrderLineItemID_++;
}

void LocalStore::changeSettingsLocked(const std::function<void(Settings&)>& change) {
  Settings changed = settings_;
  change(changed);
  if (storeFile_) storeFile_->saveSettings(changed);
  settings_ = std::move(changed);
  publishProductsViewLocked();
}

}  // namespace local_store
