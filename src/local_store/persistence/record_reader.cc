#include "local_store/persistence/record_reader.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "local_store/persistence/record_storage.h"
#include "local_store/persistence/store_checksum.h"
#include "local_store/persistence/store_file.h"
#include "tasks/thread_pool.h"

namespace local_store {
namespace {

// Chunks read ahead of the parsing, each holding its rows' texts, at most.
std::size_t ChunksAhead() { return 4 * tasks::ThreadPool::shared().size(); }

// Where the text value of the member `"name":"` stands, if it holds no escape: a member name is
// the only place where these characters stand unescaped, and a value with an escape is left for
// the parser. Found with memmem and memchr: a whole-text scan each, rather than a step a byte.
std::optional<std::pair<std::size_t, std::size_t>> TextValue(std::string_view text,
                                                             std::string_view name) {
  const void* found = memmem(text.data(), text.size(), name.data(), name.size());
  if (!found) return std::nullopt;
  const std::size_t begin = static_cast<const char*>(found) - text.data() + name.size();
  const void* quote = std::memchr(text.data() + begin, '"', text.size() - begin);
  if (!quote) return std::nullopt;
  const std::size_t end = static_cast<const char*>(quote) - text.data();
  if (std::memchr(text.data() + begin, '\\', end - begin)) return std::nullopt;
  return std::pair{begin, end};
}

}  // namespace

std::string WithoutSignedTexts(std::string_view stored) {
  std::optional<std::pair<std::size_t, std::size_t>> cuts[] = {
      TextValue(stored, "\"jwsRepresentation\":\""),
      TextValue(stored, "\"jsonRepresentation\":\"")};
  std::sort(std::begin(cuts), std::end(cuts));  // none first, then by place
  std::string text;
  text.reserve(stored.size() / 4);
  std::size_t from = 0;
  for (const auto& cut : cuts) {
    if (!cut) continue;
    text.append(stored.substr(from, cut->first - from));
    from = cut->second;
  }
  text.append(stored.substr(from));
  return text;
}

RecordReader::RecordReader(std::string path, bool checked,
                           std::function<void(TransactionRecord&)> stampForSigning)
    : path_(std::move(path)), checked_(checked), stampForSigning_(std::move(stampForSigning)) {}

RecordReader::~RecordReader() {
  while (helpOut()) {
  }
  std::unique_lock lock(state_->mutex);
  state_->ended.wait(lock, [&] { return state_->running == 0; });
}

void RecordReader::add(std::int64_t id, std::string_view text, std::string_view checksum) {
  if (!filling_) {
    filling_ = std::make_shared<Chunk>();
    filling_->rows.reserve(kChunk);
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->spareTexts.empty()) {
        filling_->texts = std::move(state_->spareTexts.back());
        state_->spareTexts.pop_back();
      }
    }
    // Rows of one store are much the same size: room for a chunk of rows like this one.
    filling_->texts.reserve((text.size() + checksum.size()) * kChunk * 5 / 4);
  }
  std::string& texts = filling_->texts;
  filling_->rows.push_back({id, texts.size(), text.size(), checksum.size()});
  texts.append(text).append(checksum);
  if (filling_->rows.size() == kChunk) submit();
}

void RecordReader::submit() {
  if (!filling_) return;
  chunks_.push_back(std::move(filling_));
  const std::shared_ptr<Chunk> chunk = chunks_.back();
  {
    std::lock_guard lock(state_->mutex);
    ++state_->running;
  }
  try {
    // Whoever takes a chunk first parses it; the reader waits for every chunk taken.
    tasks::ThreadPool::shared().submit([this, chunk] {
      if (!chunk->taken.exchange(true, std::memory_order_acq_rel)) parse(*chunk);
    });
  } catch (...) {
    // Not queued: this thread takes it (helpOut) instead.
  }
  // The rows read ahead of the parsing are held back.
  for (;;) {
    std::size_t unparsed = 0;
    {
      std::lock_guard lock(state_->mutex);
      unparsed = state_->running;
    }
    if (unparsed <= ChunksAhead() || !helpOut()) break;
  }
}

bool RecordReader::helpOut() {
  for (; helped_ < chunks_.size(); ++helped_) {
    Chunk& chunk = *chunks_[helped_];
    if (chunk.taken.exchange(true, std::memory_order_acq_rel)) continue;
    parse(chunk);
    ++helped_;
    return true;
  }
  return false;
}

void RecordReader::parse(Chunk& chunk) const {
  State& state = *state_;
  try {
    chunk.records.reserve(chunk.rows.size());
    const std::string_view texts = chunk.texts;
    for (const Row& row : chunk.rows) {
      const std::string_view text = texts.substr(row.at, row.textSize);
      const std::string_view checksum = texts.substr(row.at + row.textSize, row.checksumSize);
      // Made only for a row refused: the rest take no allocation for it.
      const auto at = [&] {
        return "store file " + path_ + ": transaction " + std::to_string(row.id) + ": ";
      };
      if (checked_ && checksum != RowChecksum("transactions", std::to_string(row.id), text))
        throw StoreFileError(at() + "damaged: its checksum does not match what it holds");
      TransactionRecord record;
      try {
        const MissingMembers missing =
            checked_ ? MissingMembers::refuse : MissingMembers::keepDefault;
        record = RecordFromStored(stampForSigning_ ? nlohmann::json::parse(WithoutSignedTexts(text))
                                                   : nlohmann::json::parse(text),
                                  missing);
      } catch (const std::exception& error) {
        throw StoreFileError(at() + error.what());
      }
      if (const auto held = record.transaction.id; held != static_cast<std::uint64_t>(row.id))
        throw StoreFileError(at() + "holds the record of transaction " + std::to_string(held));
      if (stampForSigning_) stampForSigning_(record);
      chunk.records.push_back(std::move(record));
      state.parsed.fetch_add(1, std::memory_order_relaxed);
    }
  } catch (...) {
    chunk.failure = std::current_exception();
  }
  std::lock_guard lock(state.mutex);
  chunk.texts.clear();
  try {
    state.spareTexts.push_back(std::move(chunk.texts));
  } catch (...) {
    chunk.texts = std::string();  // freed instead
  }
  --state.running;
  state.ended.notify_all();
}

void RecordReader::finish(std::vector<TransactionRecord>& records,
                          const std::function<void(std::uint64_t parsed)>& progress) {
  submit();
  while (helpOut()) progress(parsed());
  {
    std::unique_lock lock(state_->mutex);
    std::uint64_t told = parsed();
    while (state_->running > 0) {
      state_->ended.wait(lock);
      if (const auto now = parsed(); now != told) {
        told = now;
        lock.unlock();
        progress(now);
        lock.lock();
      }
    }
  }
  for (const auto& chunk : chunks_) {
    if (chunk->failure) std::rethrow_exception(chunk->failure);
    std::move(chunk->records.begin(), chunk->records.end(), std::back_inserter(records));
    chunk->records = {};
  }
  progress(parsed());
}

}  // namespace local_store
