#pragma once

// The records of a store file, checked and parsed on the shared pool a chunk at a time while
// the opening thread reads the rows that follow; the opening thread takes a chunk itself rather
// than wait for one no worker has started. Used by StoreFile alone.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "local_store/history/transaction_record.h"

namespace local_store {

class RecordReader {
 public:
  static constexpr std::size_t kChunk = 256;

  // `checked`: each row carries its checksum. `stampForSigning`, when set, is given each record,
  // and the signed texts are not read.
  RecordReader(std::string path, bool checked,
               std::function<void(TransactionRecord&)> stampForSigning);
  // Waits for the chunks under way, whatever ended the reading.
  ~RecordReader();
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // The row of transaction `id`, in id order; copied into its chunk.
  void add(std::int64_t id, std::string_view text, std::string_view checksum);
  std::uint64_t parsed() const { return state_->parsed.load(std::memory_order_relaxed); }
  // Once every row is added: the records in id order, or the StoreFileError of the first row
  // refused. `progress` hears of the records parsed as chunks end.
  void finish(std::vector<TransactionRecord>& records,
              const std::function<void(std::uint64_t parsed)>& progress);

 private:
  struct Row {
    std::int64_t id;
    std::size_t at;  // in the chunk's texts: the record's text, then its checksum
    std::size_t textSize;
    std::size_t checksumSize;
  };
  struct Chunk {
    // The rows' texts one after another, in one allocation: a row's copy of its own would be
    // 100,000 allocations of a few kilobytes on the reading thread, each freed on another.
    std::string texts;
    std::vector<Row> rows;
    std::vector<TransactionRecord> records;
    std::exception_ptr failure;
    std::atomic<bool> taken{false};
  };
  struct State {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t running = 0;  // chunks submitted and not ended
    // The texts of chunks parsed, for the chunks to come: memory in use already, where a new
    // allocation of their size would be pages the kernel maps afresh.
    std::vector<std::string> spareTexts;
    std::atomic<std::uint64_t> parsed{0};
  };

  void submit();
  // Parses a chunk this thread has taken; on any thread. The reader waits for each chunk taken
  // (`running`), so the reader outlives every parse.
  void parse(Chunk& chunk) const;
  // Parses a chunk no worker has taken yet, if there is one; gives whether it did.
  bool helpOut();

  const std::string path_;
  const bool checked_;
  const std::function<void(TransactionRecord&)> stampForSigning_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::vector<std::shared_ptr<Chunk>> chunks_;
  std::shared_ptr<Chunk> filling_;
  std::size_t helped_ = 0;  // chunks before this one are all taken
};

// The stored text of a record with its signed texts (its JWS and payload) read as empty, found
// without parsing the rest; the text unchanged if they are not where the store writes them.
std::string WithoutSignedTexts(std::string_view stored);

}  // namespace local_store
