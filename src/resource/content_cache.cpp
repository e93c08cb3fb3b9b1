#include "resource/content_cache.hpp"

#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "graph/pathutil.hpp"
#include "resource/run_budget.hpp"
#include "resource/source_text.hpp"
#include "util/utf8.hpp"

namespace tavolin::resource {
namespace {

enum class Phase : uint8_t { Unread, Reading, Read };

struct Slot {
  Phase phase = Phase::Unread;
  SharedText text;  // kept text; none when not kept
};

// The poll of every text asked for: the discovery sources ask for one per
// candidate, and a read can wait on a file or a git object.
bool stopped_run() {
  const BudgetHandle& budget = current_budget_ref();
  return budget && !budget->check();
}

}  // namespace

struct ContentCache::State {
  std::string root;
  source::ReaderHandle reader;
  std::unordered_map<std::string, Slot> slots;  // keys fixed at construction
  uint64_t kept_bytes = kContentCacheBytes;

  std::mutex mutex;  // guards every slot's fields and `kept`
  std::condition_variable read;
  uint64_t kept = 0;

  bool full() const { return kept > kept_bytes; }

  // Stores a finished read under the lock; answers the text, kept or not.
  SharedText finish(Slot& slot, std::optional<std::string> bytes) {
    slot.phase = Phase::Read;
    read.notify_all();
    if (!bytes || !util::is_valid_utf8(*bytes)) return nullptr;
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

ContentCache::ContentCache(std::string root, source::ReaderHandle reader, const std::vector<std::string>& candidates,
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
    if (state.full()) return nullptr;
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
  std::lock_guard lock(state.mutex);
  return state.finish(slot, std::move(bytes));
}

SharedText ContentCache::kept_text(const std::string& path) const {
  State& state = *state_;
  const auto found = state.slots.find(path);
  if (found == state.slots.end()) return nullptr;
  std::unique_lock lock(state.mutex);
  state.read.wait(lock, [&] { return found->second.phase != Phase::Reading; });
  return found->second.text;
}

void ContentCache::read_ahead(std::vector<std::string> paths) const {
  State& state = *state_;
  if (!state.reader) return;
  // Tens of thousands of paths, each comparison a walk over both paths'
  // components: on one thread the sort held up every read-ahead.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_sort(paths.begin(), paths.end(),
                       [](const std::string& a, const std::string& b) { return pathutil::component_order_less(a, b); });
  });
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  std::vector<Slot*> claimed;
  {
    std::lock_guard lock(state.mutex);
    std::erase_if(paths, [&](const std::string& path) {
      const auto found = state.slots.find(path);
      if (found == state.slots.end() || found->second.phase != Phase::Unread || state.full()) return true;
      found->second.phase = Phase::Reading;
      claimed.push_back(&found->second);
      return false;
    });
  }
  // Paths the pass never reached are left for text() to read or refuse.
  auto release_unread = [&] {
    std::lock_guard lock(state.mutex);
    for (Slot* slot : claimed) {
      if (slot->phase == Phase::Reading) slot->phase = Phase::Unread;
    }
    state.read.notify_all();
  };
  size_t next = 0;
  auto keep = [&](const std::string&, std::optional<std::string> bytes) {
    {
      std::lock_guard lock(state.mutex);
      state.finish(*claimed[next++], std::move(bytes));
      if (state.full()) return false;
    }
    return !stopped_run();
  };
  try {
    read_source_texts(*state.reader, paths, keep);
  } catch (...) {
    release_unread();
    throw;
  }
  release_unread();
}

}  // namespace tavolin::resource
