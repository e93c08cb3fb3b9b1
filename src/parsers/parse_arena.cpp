#include "parsers/parse_arena.hpp"

#include <tree_sitter/api.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/memory.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define TAVOLIN_POISON(memory, bytes) ASAN_POISON_MEMORY_REGION(memory, bytes)
#define TAVOLIN_UNPOISON(memory, bytes) ASAN_UNPOISON_MEMORY_REGION(memory, bytes)
#else
#define TAVOLIN_POISON(memory, bytes) ((void)(memory), (void)(bytes))
#define TAVOLIN_UNPOISON(memory, bytes) ((void)(memory), (void)(bytes))
#endif

namespace tavolin::parsers::tree_sitter_strategy {
namespace {

// One reservation holds every thread's slice, so that a single comparison
// tells arena memory from the general allocator's. A slice holds the trees of
// the files the parse stage loads (a few MB of text); a larger one goes on in
// the general allocator, still dropped with the arena. There is a slice for
// every hardware thread and a few callers beside them; a thread without one
// allocates as usual.
constexpr uint64_t kSliceBytes = uint64_t{128} << 20;
constexpr uint32_t kCallerSlices = 4;
constexpr uint32_t kMaxSlices = 256;
// A slice is made usable in steps, and what one large file grew beyond the
// kept part is given back when it is done.
constexpr uint64_t kGrowStep = uint64_t{2} << 20;
constexpr uint64_t kKeptBytes = uint64_t{2} << 20;
// Under an address-space limit the reservation takes at most this share of
// it, in smaller slices; with less than kMinSliceBytes a slice there is none.
constexpr uint64_t kLimitShare = 8;
constexpr uint64_t kMinSliceBytes = 4 * kGrowStep;

// Sizes up to 1 KiB in 16-byte steps, then powers of two.
constexpr size_t kSmallLimit = 1024;
constexpr size_t kSmallClasses = kSmallLimit / 16 + 1;
constexpr size_t kClasses = kSmallClasses + 48;

size_t class_of(size_t bytes) {
  if (bytes <= kSmallLimit) return (bytes + 15) / 16;
  return kSmallClasses + static_cast<size_t>(std::bit_width(bytes - 1)) - 11;
}

size_t capacity_of(size_t size_class) {
  return size_class < kSmallClasses ? size_class * 16 : size_t{1} << (size_class - kSmallClasses + 11);
}

// Before every block: its class, and its requested size while in use or the
// next free block of its class while free. Keeps the payload 16-aligned.
struct alignas(16) Header {
  uint64_t word;
  uint64_t size_class;
};

Header* header_of(void* payload) { return static_cast<Header*>(payload) - 1; }

// The runtime is built to let exceptions pass: memory that runs out ends the
// parse (or the walk) that asked, as that file's failure, never the process.
[[noreturn]] void out_of_memory() { throw std::bad_alloc(); }

void* checked(void* memory, size_t bytes) {
  if (memory == nullptr && bytes > 0) out_of_memory();
  return memory;
}

// Set once, before region_base is published.
uint64_t slice_bytes = 0;
uint64_t region_bytes = 0;
std::atomic<char*> region_base = nullptr;

bool in_region(const void* memory) {
  return reinterpret_cast<uintptr_t>(memory) - reinterpret_cast<uintptr_t>(region_base.load(std::memory_order_acquire)) <
         region_bytes;
}

struct RegionShape {
  uint32_t slices = 0;
  uint64_t slice_bytes = 0;
};

// What the threads need, or what an address-space limit leaves room for.
RegionShape region_shape() {
  const uint32_t slices = std::min(kMaxSlices, std::max(1u, std::thread::hardware_concurrency()) + kCallerSlices);
  const uint64_t limit = platform::address_space_limit();
  if (limit == UINT64_MAX) return {slices, kSliceBytes};
  const uint64_t share = limit / kLimitShare / slices / kGrowStep * kGrowStep;
  if (share < kMinSliceBytes) return {};
  return {slices, std::min(kSliceBytes, share)};
}

// The free slices of the reservation. Never destroyed: pool threads give
// their slices back as they end, which can be after static destruction.
class SliceShelf {
 public:
  static SliceShelf& get() {
    static SliceShelf* shelf = new SliceShelf();
    return *shelf;
  }
  bool ready() const { return region_base.load(std::memory_order_acquire) != nullptr; }
  char* take() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) return nullptr;
    uint32_t slice = free_.back();
    free_.pop_back();
    return region_base.load(std::memory_order_acquire) + uint64_t{slice} * slice_bytes;
  }
  void give_back(char* begin) {
    std::lock_guard lock(mutex_);
    free_.push_back(static_cast<uint32_t>((begin - region_base.load(std::memory_order_acquire)) / slice_bytes));
  }

 private:
  // Without the reservation no arena opens and the runtime allocates as usual.
  SliceShelf() {
    const RegionShape shape = region_shape();
    if (shape.slices == 0) return;
    auto* base = static_cast<char*>(platform::reserve_address_space(shape.slices * shape.slice_bytes));
    if (base == nullptr) return;
    slice_bytes = shape.slice_bytes;
    region_bytes = shape.slices * shape.slice_bytes;
    free_.reserve(shape.slices);
    for (uint32_t slice = shape.slices; slice-- > 0;) free_.push_back(slice);
    region_base.store(base, std::memory_order_release);
  }
  std::mutex mutex_;
  std::vector<uint32_t> free_;
};

class Arena {
 public:
  Arena() {
    SliceShelf& shelf = SliceShelf::get();
    if (shelf.ready()) begin_ = bump_ = usable_end_ = shelf.take();
  }
  ~Arena() {
    if (begin_ == nullptr) return;
    drop();
    platform::make_unusable(begin_, static_cast<uint64_t>(usable_end_ - begin_));
    SliceShelf::get().give_back(begin_);
  }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  bool ready() const { return begin_ != nullptr; }
  bool holds(const void* memory) const {
    return reinterpret_cast<uintptr_t>(memory) - reinterpret_cast<uintptr_t>(begin_) < slice_bytes;
  }
  bool holds_outside(void* memory) const { return !outside_.empty() && outside_.contains(memory); }

  void* allocate(size_t bytes) {
    const size_t size_class = class_of(bytes);
    if (size_class >= kClasses) out_of_memory();
    Header* h = free_[size_class];
    if (h != nullptr) {
      free_[size_class] = reinterpret_cast<Header*>(h->word);
    } else {
      const size_t need = sizeof(Header) + capacity_of(size_class);
      if (static_cast<size_t>(usable_end_ - bump_) < need && !grow(need)) return allocate_outside(size_class, bytes);
      h = reinterpret_cast<Header*>(bump_);
      bump_ += need;
      TAVOLIN_UNPOISON(h, sizeof(Header));
      h->size_class = size_class;
    }
    TAVOLIN_UNPOISON(h + 1, bytes);
    h->word = bytes;
    return h + 1;
  }

  void release(void* payload) {
    Header* h = header_of(payload);
    TAVOLIN_POISON(payload, capacity_of(h->size_class));
    h->word = reinterpret_cast<uint64_t>(free_[h->size_class]);
    free_[h->size_class] = h;
  }

  void release_outside(void* payload) {
    outside_.erase(payload);
    std::free(header_of(payload));
  }

  void* resize(void* payload, size_t bytes, bool outside) {
    Header* h = header_of(payload);
    if (bytes <= capacity_of(h->size_class)) {
      TAVOLIN_UNPOISON(payload, bytes);
      h->word = bytes;
      return payload;
    }
    void* moved = allocate(bytes);
    std::memcpy(moved, payload, h->word);
    if (outside)
      release_outside(payload);
    else
      release(payload);
    return moved;
  }

  // Every allocation since the last drop, gone at once.
  void drop() {
    for (void* payload : outside_) std::free(header_of(payload));
    outside_.clear();
    std::fill(std::begin(free_), std::end(free_), nullptr);
    if (static_cast<uint64_t>(usable_end_ - begin_) > kKeptBytes) {
      platform::make_unusable(begin_ + kKeptBytes, static_cast<uint64_t>(usable_end_ - begin_) - kKeptBytes);
      usable_end_ = begin_ + kKeptBytes;
    }
    TAVOLIN_POISON(begin_, static_cast<size_t>(usable_end_ - begin_));
    bump_ = begin_;
  }

 private:
  bool grow(size_t need) {
    const uint64_t used = static_cast<uint64_t>(bump_ - begin_);
    if (need > slice_bytes - used) return false;
    const uint64_t wanted = (used + need + kGrowStep - 1) / kGrowStep * kGrowStep;
    const uint64_t usable = std::min(wanted, slice_bytes);
    const uint64_t have = static_cast<uint64_t>(usable_end_ - begin_);
    if (!platform::make_usable(usable_end_, usable - have)) return false;
    usable_end_ = begin_ + usable;
    return true;
  }

  // A slice that is full, or that the system will not back, hands the rest
  // to the general allocator; such blocks are still dropped with the arena.
  void* allocate_outside(size_t size_class, size_t bytes) {
    auto* h = static_cast<Header*>(checked(std::malloc(sizeof(Header) + capacity_of(size_class)), bytes));
    h->size_class = size_class;
    h->word = bytes;
    outside_.insert(h + 1);
    return h + 1;
  }

  char* begin_ = nullptr;
  char* bump_ = nullptr;
  char* usable_end_ = nullptr;
  Header* free_[kClasses] = {};
  std::unordered_set<void*> outside_;
};

// Read at every runtime allocation (this file is built with TLS descriptors,
// so that inside the loaded module the read is not a call into the loader).
thread_local Arena* open_arena = nullptr;

Arena& thread_arena() {
  thread_local Arena arena;
  return arena;
}

void* arena_malloc(size_t bytes) {
  if (Arena* arena = open_arena) return arena->allocate(bytes);
  return checked(std::malloc(bytes), bytes);
}

void* arena_calloc(size_t count, size_t size) {
  Arena* arena = open_arena;
  if (arena == nullptr) return checked(std::calloc(count, size), count * size);
  size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) out_of_memory();
  void* memory = arena->allocate(bytes);
  std::memset(memory, 0, bytes);
  return memory;
}

// Arena memory of no open arena of this thread (another thread's, or one
// already dropped) is left where it is: its own arena takes it back.
void arena_free(void* memory) {
  if (memory == nullptr) return;
  Arena* arena = open_arena;
  if (in_region(memory)) {
    if (arena != nullptr && arena->holds(memory)) arena->release(memory);
    return;
  }
  if (arena != nullptr && arena->holds_outside(memory))
    arena->release_outside(memory);
  else
    std::free(memory);
}

void* arena_realloc(void* memory, size_t bytes) {
  if (memory == nullptr) return arena_malloc(bytes);
  Arena* arena = open_arena;
  if (in_region(memory)) {
    if (arena != nullptr && arena->holds(memory)) return arena->resize(memory, bytes, false);
    void* moved = arena_malloc(bytes);
    std::memcpy(moved, memory, std::min<size_t>(bytes, header_of(memory)->word));
    return moved;
  }
  if (arena != nullptr && arena->holds_outside(memory)) return arena->resize(memory, bytes, true);
  // Memory from before the arena opened stays with the general allocator.
  return checked(std::realloc(memory, bytes), bytes);
}

// Installed once, before the first arena opens; until then every runtime
// allocation is an ordinary one, which these functions also take.
void install_allocator() {
  static std::once_flag once;
  std::call_once(once, [] { ts_set_allocator(arena_malloc, arena_calloc, arena_realloc, arena_free); });
}

}  // namespace

ParseArenaScope::ParseArenaScope() {
  // Installed whether or not an arena can be had: the runtime's own
  // allocator ends the process when memory runs out.
  install_allocator();
  if (open_arena != nullptr) return;
  Arena& arena = thread_arena();
  if (!arena.ready()) return;
  open_arena = &arena;
  opened_ = true;
}

ParseArenaScope::~ParseArenaScope() {
  if (!opened_) return;
  Arena* arena = open_arena;
  open_arena = nullptr;
  arena->drop();
}

bool parse_arena_open() { return open_arena != nullptr; }

bool in_parse_arena(const void* memory) {
  return region_base.load(std::memory_order_acquire) != nullptr && in_region(memory);
}

}  // namespace tavolin::parsers::tree_sitter_strategy
