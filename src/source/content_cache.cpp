#include "source/content_cache.hpp"

#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <span>

#include "pathutil/pathutil.hpp"
#include "resource/run_budget.hpp"
#include "source/source_text.hpp"
#include "util/utf8.hpp"

namespace tavolin::source {
namespace {

enum class Phase : uint8_t { Unread, Reading, Read };

struct Slot {
  Phase phase = Phase::Unread;
  SharedText text;  // kept text; none when not kept
};

// The poll of every text asked for: the discovery sources ask for one per
// candidate, and a read can wait on a file or a git object.
bool stopped_run() {
  const resource::BudgetHandle& budget = resource::current_budget_ref();
  return budget && !budget->check();
}

// The indexes of `paths` in path order. The candidates come nearly in that
// order already, so the paths that keep it are merged with the few others,
// sorted apart: a full sort of tens of thousands of paths, each comparison a
// walk over both paths' components, held up every read-ahead.
std::vector<size_t> in_path_order(const std::vector<std::string>& paths) {
  auto less = [&](size_t a, size_t b) { return pathutil::component_order_less(paths[a], paths[b]); };
  std::vector<size_t> in_order;
  std::vector<size_t> apart;
  in_order.reserve(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    if (in_order.empty() || !less(i, in_order.back())) in_order.push_back(i);
    else apart.push_back(i);
  }
  tbb::this_task_arena::isolate([&] { tbb::parallel_sort(apart.begin(), apart.end(), less); });
  std::vector<size_t> order(paths.size());
  std::merge(in_order.begin(), in_order.end(), apart.begin(), apart.end(), order.begin(), less);
  return order;
}

// A read-ahead's texts are checked for UTF-8 in batches over the pool before
// they are stored in order: checked in turn on the reading thread, hundreds
// of megabytes held up the read-ahead.
constexpr size_t kCheckedBatchTexts = 64;
constexpr uint64_t kCheckedBatchBytes = uint64_t{2} << 20;

// A read-ahead asks for its texts in parts: the reader takes a part's
// unchanged working-tree copies, hashing each, before it hands over the
// first of them, and asked for all at once the first text came only after
// every file of a cold tree was hashed. A part keeps enough paths for the
// reader to take copies at all.
constexpr size_t kReadPartPaths = 512;
constexpr size_t kReadPartMinimum = 64;

// The end of the part that starts at `from`; a short remainder joins it.
size_t part_end(size_t from, size_t count) {
  const size_t end = std::min(count, from + kReadPartPaths);
  return count - end < kReadPartMinimum ? count : end;
}

std::vector<char> utf8_flags(const std::vector<std::optional<std::string>>& texts) {
  std::vector<char> valid(texts.size());
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, texts.size(), [&](size_t k) {
      valid[k] = texts[k] && util::is_valid_utf8(*texts[k]) ? 1 : 0;
    });
  });
  return valid;
}

}  // namespace

struct ContentCache::State {
  std::string root;
  ReaderHandle reader;
  std::unordered_map<std::string, Slot> slots;  // keys fixed at construction
  uint64_t kept_bytes = kContentCacheBytes;

  std::mutex mutex;  // guards every slot's fields and `kept`
  std::condition_variable read;
  uint64_t kept = 0;
  bool reading_stopped = false;  // no read starts once set

  bool full() const { return kept > kept_bytes; }

  // Stores a finished read under the lock, its bytes already judged UTF-8
  // or not; answers the text, kept or not.
  SharedText finish(Slot& slot, std::optional<std::string> bytes, bool valid) {
    slot.phase = Phase::Read;
    read.notify_all();
    if (!valid) return nullptr;
    SharedText text = std::make_shared<const std::string>(std::move(*bytes));
    if (!full()) {
      kept += text->size();
      slot.text = text;
    }
    return text;
  }

  std::optional<std::string> read_one(const std::string& path) const {
    if (reader) return read_source_text(reader.get(), root, path);
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > kContentCacheFileBytes) return std::nullopt;
    return read_source_text(nullptr, root, path);
  }
};

ContentCache::ContentCache() : state_(std::make_unique<State>()) {}

ContentCache::ContentCache(std::string root, ReaderHandle reader, const std::vector<std::string>& candidates,
                           uint64_t kept_bytes)
    : ContentCache() {
  state_->root = std::move(root);
  state_->reader = std::move(reader);
  state_->kept_bytes = kept_bytes;
  for (const std::string& path : candidates) state_->slots.try_emplace(path);
}

ContentCache::ContentCache(const std::unordered_map<std::string, std::string>& texts) : ContentCache() {
  for (const auto& [path, text] : texts) state_->slots.try_emplace(path, Slot{Phase::Read, make_shared_text(text)});
}

ContentCache::ContentCache(ContentCache&&) noexcept = default;
ContentCache& ContentCache::operator=(ContentCache&&) noexcept = default;
ContentCache::~ContentCache() = default;

SharedText ContentCache::text(const std::string& path) const {
  State& state = *state_;
  const auto found = state.slots.find(path);
  // A stopped run reads nothing more: the sources' loops end at their next text.
  if (found == state.slots.end() || stopped_run()) return nullptr;
  Slot& slot = found->second;
  {
    std::unique_lock lock(state.mutex);
    state.read.wait(lock, [&] { return slot.phase != Phase::Reading; });
    if (slot.phase == Phase::Read) return slot.text;
    if (state.full() || state.reading_stopped) return nullptr;
    slot.phase = Phase::Reading;
  }
  std::optional<std::string> bytes;
  try {
    bytes = state.read_one(path);
  } catch (...) {
    std::lock_guard lock(state.mutex);
    slot.phase = Phase::Unread;
    state.read.notify_all();
    throw;
  }
  const bool valid = bytes && util::is_valid_utf8(*bytes);
  std::lock_guard lock(state.mutex);
  return state.finish(slot, std::move(bytes), valid);
}

SharedText ContentCache::kept_text(const std::string& path) const {
  State& state = *state_;
  const auto found = state.slots.find(path);
  if (found == state.slots.end()) return nullptr;
  std::unique_lock lock(state.mutex);
  state.read.wait(lock, [&] { return found->second.phase != Phase::Reading; });
  return found->second.text;
}

// Claims each of `order`'s paths (indexes into `paths`) that is an unread
// candidate, while the cap allows, and reads the claimed ones in that order
// with git answering many requests in a row; `on_read(i)` follows each
// finished read. Claimed paths the pass never reached are left unread for
// text() to read or refuse, and go to `on_read` too. Answers the indexes of
// `order` it did not claim.
std::vector<size_t> ContentCache::read_claimed(const std::vector<std::string>& paths, const std::vector<size_t>& order,
                                               const std::function<void(size_t)>& on_read) const {
  State& state = *state_;
  // A stopped run reads nothing more, and starts no git child for it.
  if (stopped_run()) return order;
  std::vector<size_t> unclaimed;
  std::vector<size_t> claimed;
  std::vector<Slot*> slots;
  {
    std::lock_guard lock(state.mutex);
    for (const size_t i : order) {
      const auto found = state.slots.find(paths[i]);
      if (!state.reader || found == state.slots.end() || found->second.phase != Phase::Unread || state.full()) {
        unclaimed.push_back(i);
        continue;
      }
      found->second.phase = Phase::Reading;
      claimed.push_back(i);
      slots.push_back(&found->second);
    }
  }
  size_t next = 0;
  auto release_unread = [&] {
    {
      std::lock_guard lock(state.mutex);
      for (size_t k = next; k < slots.size(); ++k) {
        if (slots[k]->phase == Phase::Reading) slots[k]->phase = Phase::Unread;
      }
      state.read.notify_all();
    }
    for (size_t k = next; k < claimed.size(); ++k) on_read(claimed[k]);
  };
  std::vector<std::string> claimed_paths;
  claimed_paths.reserve(claimed.size());
  for (const size_t i : claimed) claimed_paths.push_back(paths[i]);
  // The texts read after the last stored one, for the slots from `next` on.
  std::vector<std::optional<std::string>> batch;
  uint64_t batch_bytes = 0;
  bool more = true;
  auto store_batch = [&] {
    const std::vector<char> valid = utf8_flags(batch);
    const size_t first = next;
    {
      std::lock_guard lock(state.mutex);
      for (size_t k = 0; k < batch.size(); ++k) state.finish(*slots[next++], std::move(batch[k]), valid[k] != 0);
      more = !state.full();
    }
    batch.clear();
    batch_bytes = 0;
    for (size_t k = first; k < next; ++k) on_read(claimed[k]);
  };
  bool reading = true;
  auto keep = [&](const std::string&, std::optional<std::string> bytes) {
    batch_bytes += bytes ? bytes->size() : 0;
    batch.push_back(std::move(bytes));
    if (batch.size() >= kCheckedBatchTexts || batch_bytes >= kCheckedBatchBytes) store_batch();
    reading = more && !stopped_run();
    return reading;
  };
  try {
    for (size_t from = 0; reading && from < claimed_paths.size();) {
      const size_t to = part_end(from, claimed_paths.size());
      read_source_texts(*state.reader, std::span(claimed_paths).subspan(from, to - from), keep);
      from = to;
    }
    if (!batch.empty()) store_batch();
  } catch (...) {
    release_unread();
    throw;
  }
  release_unread();
  return unclaimed;
}

void ContentCache::stop_reading() {
  if (!state_) return;
  ReaderHandle reader;
  std::lock_guard lock(state_->mutex);
  state_->reading_stopped = true;
  reader = std::move(state_->reader);
}

void ContentCache::read_ahead(std::vector<std::string> paths) const {
  if (!state_->reader) return;
  read_claimed(paths, in_path_order(paths), [](size_t) {});
}

void ContentCache::read_as_settled(std::vector<std::string> paths, const std::function<void(size_t)>& settled) const {
  State& state = *state_;
  const std::vector<size_t> unclaimed = read_claimed(paths, in_path_order(paths), settled);
  // The rest are settled or being read by another thread, which reads in
  // path order too: waiting on the first still being read wakes for nearly
  // every one in turn.
  std::vector<size_t> waiting;
  for (const size_t i : unclaimed) {
    const auto found = state.slots.find(paths[i]);
    bool being_read = false;
    if (found != state.slots.end()) {
      std::lock_guard lock(state.mutex);
      being_read = found->second.phase == Phase::Reading;
    }
    if (being_read) {
      waiting.push_back(i);
    } else {
      settled(i);
    }
  }
  for (size_t k = 0; k < waiting.size();) {
    const Slot& slot = state.slots.find(paths[waiting[k]])->second;
    std::vector<size_t> done;
    {
      std::unique_lock lock(state.mutex);
      state.read.wait(lock, [&] { return slot.phase != Phase::Reading; });
      for (; k < waiting.size(); ++k) {
        if (state.slots.find(paths[waiting[k]])->second.phase == Phase::Reading) break;
        done.push_back(waiting[k]);
      }
    }
    for (const size_t i : done) settled(i);
  }
}

}  // namespace tavolin::source
