// The content cache of a request's discovery: the candidate files' texts,
// each read on first demand rather than all before discovery starts, so a
// request whose token corpus comes from the disk cache reads only what the
// discovery sources ask for. It keeps at most about 200 MiB of text and no
// working-tree file over 100000 bytes; what it does not hold, its users read
// themselves, with the same reader.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "resource/limits.hpp"
#include "source/source_reader.hpp"
#include "util/shared_text.hpp"

namespace tavolin::source {

inline constexpr uint64_t kContentCacheBytes = resource::kFixedStageSettings.post_walk_source_bytes;
inline constexpr uint64_t kContentCacheFileBytes = 100000;

class ContentCache {
 public:
  // Holds nothing and reads nothing.
  ContentCache();
  // May read any of `candidates` (full paths) through `reader`, or below the
  // working tree's `root` when there is none; reads nothing yet. Keeps texts
  // while the kept bytes are at most `kept_bytes`.
  ContentCache(std::string root, ReaderHandle reader, const std::vector<std::string>& candidates,
               uint64_t kept_bytes = kContentCacheBytes);
  // Holds exactly `texts` and reads nothing.
  explicit ContentCache(const std::unordered_map<std::string, std::string>& texts);
  ContentCache(ContentCache&&) noexcept;
  ContentCache& operator=(ContentCache&&) noexcept;
  ~ContentCache();

  // The candidate's text as read_source_text gives it, read on the first ask
  // and kept; nullptr for a path that is no candidate, a text that cannot be
  // read or is not UTF-8, a working-tree file over 100000 bytes, and once the
  // kept texts exceed the bound (209715200 bytes). Any thread may ask; a thread asking
  // for a text being read waits for it.
  SharedText text(const std::string& path) const;

  // The candidate's text when an earlier ask read and kept it; never reads.
  SharedText kept_text(const std::string& path) const;

  // With a reader, reads the texts of those `paths` that are candidates not
  // asked for yet, in path order with git answering many requests in a row,
  // and keeps them as text() would, stopping once the cap is passed. Without
  // a reader it reads nothing: working-tree files are read as asked.
  void read_ahead(std::vector<std::string> paths) const;

  // read_ahead, calling `settled(i)` once for each index of `paths` as soon
  // as no read of that path is under way, so text() answers it without
  // waiting: at once for texts already read, as this pass reads the ones it
  // claims, and as other threads finish the ones they had claimed. The
  // calls come on the calling thread, in the order the texts settle; a
  // caller that hands each path to the pool keeps its workers busy instead
  // of waiting for reads.
  void read_as_settled(std::vector<std::string> paths, const std::function<void(size_t)>& settled) const;

  // Keeps the texts read so far and starts no read after: the reader, and
  // the git child behind it, is let go on the calling thread, whatever
  // thread frees the texts later. Called once no read is under way.
  void stop_reading();

 private:
  std::vector<size_t> read_claimed(const std::vector<std::string>& paths, const std::vector<size_t>& order,
                                   const std::function<void(size_t)>& on_read) const;

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tavolin::source
