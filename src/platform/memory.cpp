/*
 * Reads the process's memory figures from /proc/self/status and manages address space through
 * mmap, mprotect and madvise. A region goes from reserve_address_space to make_usable and back
 * through make_unusable; no state is kept here, so the caller tracks which parts are usable.
 */
#include "platform/memory.hpp"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace tavolin::platform {
namespace {

// A "Name:   1234 kB" line of /proc/self/status, in bytes.
uint64_t status_kib_field(const char* name) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  uint64_t bytes = 0;
  const size_t length = std::strlen(name);
  while (std::fgets(line, sizeof line, f)) {
    unsigned long long kib = 0;
    // name includes the colon, so the whole field name has to match. For "VmHWM:   2048 kB" the
    // scan skips the blanks and reads 2048, giving 2,097,152 bytes.
    if (std::strncmp(line, name, length) == 0 && std::sscanf(line + length, " %llu", &kib) == 1) {
      bytes = kib * 1024;
      break;
    }
  }
  std::fclose(f);
  return bytes;
}

}  // namespace

uint64_t peak_rss_bytes() {
  // The kernel's mark honours reset_peak_rss; getrusage's does not.
  if (uint64_t mark = status_kib_field("VmHWM:")) return mark;
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;  // Linux reports KiB
}

uint64_t resident_bytes() { return status_kib_field("VmRSS:"); }

uint64_t mapped_bytes() { return status_kib_field("VmSize:"); }

bool reset_peak_rss() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return false;
  const bool written = std::fputs("5", f) >= 0;
  // stdio may hold the byte back until fclose, so a refusal by the kernel can show up only there.
  // fclose stands first in the test so that it runs even when fputs failed.
  return std::fclose(f) == 0 && written;
}

void fault_in(void* memory, uint64_t bytes) {
#ifdef MADV_POPULATE_WRITE
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // madvise wants a start on a page boundary. With pages of 4,096 bytes 0x12345 becomes 0x12000,
  // and the length grows by 0x345 to keep the same end.
  const uintptr_t first = reinterpret_cast<uintptr_t>(memory) & ~(page - 1);
  (void)madvise(reinterpret_cast<void*>(first), bytes + (reinterpret_cast<uintptr_t>(memory) - first), MADV_POPULATE_WRITE);
#else
  (void)memory, (void)bytes;
#endif
}

uint64_t address_space_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return static_cast<uint64_t>(limit.rlim_cur);
}

void* reserve_address_space(uint64_t bytes) {
  // PROT_NONE makes any access fault until make_usable has run; the range still counts toward
  // RLIMIT_AS.
  void* memory = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return memory == MAP_FAILED ? nullptr : memory;
}

bool make_usable(void* memory, uint64_t bytes) { return mprotect(memory, bytes, PROT_READ | PROT_WRITE) == 0; }

// Dropping the pages gives the memory back and makes a later make_usable find zeroes; mprotect
// alone would keep the old contents.
void make_unusable(void* memory, uint64_t bytes) {
  (void)madvise(memory, bytes, MADV_DONTNEED);
  (void)mprotect(memory, bytes, PROT_NONE);
}

void advise_huge_pages(void* memory, uint64_t bytes) {
#ifdef MADV_HUGEPAGE
  (void)madvise(memory, bytes, MADV_HUGEPAGE);
#else
  (void)memory, (void)bytes;
#endif
}

}  // namespace tavolin::platform
