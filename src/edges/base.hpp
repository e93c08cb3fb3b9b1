// The small operations every edge builder shares: picking its fragments by
// path, writing a weighted pair in both directions, copying capture groups out of matches, a path's extension,
// stem, lookup key and dotted module name, each file's representative
// fragment, the budget poll of a builder's main loop and the quiet stop check
// of its other passes (with a loop over items that ends at a stop).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "edges/builder.hpp"
#include "resource/run_budget.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"

namespace tavolin::edges::base {

// a -> b with `weight`, b -> a with weight x reverse_factor; each stored only
// when it beats the pair's current weight (0 when absent).
void add_edge(EdgeMap& map, const types::FragmentId& a, const types::FragmentId& b, double weight,
              double reverse_factor);
// One direction only: stored when it beats the pair's current weight (0 when absent).
void keep_larger_weight(EdgeMap& map, const types::FragmentId& source, const types::FragmentId& target,
                        double weight);

// Pairs of paths, viewed, as a set.
struct PathPairHash {
  size_t operator()(const std::pair<std::string_view, std::string_view>& p) const {
    std::hash<std::string_view> h;
    return h(p.first) * 31 + h(p.second);
  }
};
using PathPairs = std::unordered_set<std::pair<std::string_view, std::string_view>, PathPairHash>;

using PathTest = std::function<bool(std::string_view path)>;

// The fragments whose path passes the test, in input order; the test is asked
// once per run of one file's fragments.
std::vector<const types::Fragment*> fragments_of(std::span<const types::Fragment> fragments, const PathTest& is_file);

// The runs of one path text in an edge run's fragments, found once for all its
// builders: fragments_of then picks a builder's files run by run instead of
// reading every fragment's path again (dozens of builders, each over hundreds
// of thousands of fragments).
class FileRuns {
 public:
  explicit FileRuns(std::span<const types::Fragment> fragments);
  // Whether these are the runs of exactly this fragment list.
  bool cover(std::span<const types::Fragment> fragments) const {
    return fragments.data() == fragments_.data() && fragments.size() == fragments_.size();
  }
  // The first fragment of every run, ascending, then the list's length.
  std::span<const uint32_t> starts() const { return starts_; }
  // Each run's path, side by side: a builder judging every run reads these
  // instead of a fragment per run scattered over the list.
  std::span<const std::string_view> paths() const { return paths_; }

 private:
  std::span<const types::Fragment> fragments_;
  std::vector<uint32_t> starts_;
  std::vector<std::string_view> paths_;
};

// The runs fragments_of reads on this thread for a scope; the previous ones
// (if any) come back when it ends.
class FileRunsScope {
 public:
  explicit FileRunsScope(const FileRuns* runs);
  ~FileRunsScope();
  FileRunsScope(const FileRunsScope&) = delete;
  FileRunsScope& operator=(const FileRunsScope&) = delete;

 private:
  const FileRuns* previous_;
};

// Group 1 of a match; the caller's pattern must make it take part.
std::string capture_text(const util::RegexMatch& match, std::string_view subject);

// Group `group` of every match that it takes part in, left to right, as a set.
std::unordered_set<std::string> capture_set(const util::Regex& pattern, std::string_view text, size_t group = 1);

// Groups 1 and 2 of the successive matches of a pattern, left to right.
class CapturePairs {
 public:
  CapturePairs(const util::Regex& pattern, std::string_view text) : pattern_(pattern), text_(text) {}
  std::optional<std::pair<std::string, std::string>> next();

 private:
  const util::Regex& pattern_;
  std::string_view text_;
  size_t from_ = 0;
};

inline CapturePairs capture_pair(const util::Regex& pattern, std::string_view text) { return {pattern, text}; }

// The file name's lower-cased extension with its dot (".rs"), or "".
std::string extension_of(std::string_view path);
// The file name without its last extension, case kept, or "".
std::string file_stem_of(std::string_view path);
// The path below the root when it lies there, else the whole path, with "/"
// separators: what rules that judge a path by its directory names read, so
// that where a checkout lives never changes their answer.
std::string path_below_root(std::string_view path, Root root);
// The lower-cased root-relative path when the path lies below the root, else
// the lower-cased file name (or "").
std::string normalized_lower_path(std::string_view path, Root root);
// The file's dotted module name ("com.acme.Parser"), possibly empty.
std::string resolve_relative_path(std::string_view path, Root root);

// A discover step's text of a file: the cache's when it holds the path, else
// read for the current run; nothing when unreadable or not valid UTF-8.
std::optional<std::string> file_text(const std::string& path, Root root, ContentCache& cache);
// The same text, shared with the cache when it holds it.
SharedText shared_file_text(const std::string& path, Root root, ContentCache& cache);

// "__init__", "index" and "mod": a file with such a stem stands for its directory.
extern const util::Lazy<std::unordered_set<std::string_view>> MODULE_INDEX_STEMS;

// Path text -> the file's fragment with the most tokens (then the smaller
// start line, then the smaller end line, then the earlier one). Keys view the
// input fragments' paths.
using RepresentativeMap = std::unordered_map<std::string_view, types::FragmentId>;
// Whether `f` replaces `kept`, met before it, as its file's representative by the rule above.
bool more_representative(const types::Fragment& f, const types::Fragment& kept);
RepresentativeMap largest_fragment_per_file(std::span<const types::Fragment> fragments);
RepresentativeMap largest_fragment_per_file_refs(std::span<const types::Fragment* const> fragments);

// The poll of a builder's main loop: at every multiple of the period it
// charges the map entries added since its last charge and polls the budget.
// The site is the caller's, so that the poll watch names the builder's loop.
class ContributionPoll {
 public:
  using Site = std::source_location;
  explicit ContributionPoll(uint64_t period) : period_(period == 0 ? 1 : period) {}
  // False: leave the loop and return the edges so far.
  bool keep_going(uint64_t index, const EdgeMap& map, Site site = Site::current()) {
    return keep_going(index, period_, map.size(), site);
  }
  // The same for a map merged ahead of its polls: the size it had at this one.
  bool keep_going(uint64_t index, size_t map_size, Site site = Site::current()) {
    return keep_going(index, period_, map_size, site);
  }
  // The same at a period given per call, for passes that poll at different
  // periods but charge from one memory (no edge charged twice).
  bool keep_going(uint64_t index, uint64_t period, const EdgeMap& map, Site site = Site::current()) {
    return keep_going(index, period, map.size(), site);
  }
  bool keep_going(uint64_t index, uint64_t period, size_t map_size, Site site = Site::current());

 private:
  uint64_t period_;
  size_t charged_size_ = 0;
};

// The quiet poll of a builder's other loops, on whichever pool thread runs
// them: the budget of the thread that started the builder, checked at every
// multiple of the stride. It charges nothing and moves no test countdown.
class StopCheck {
 public:
  static constexpr uint64_t kStride = 64;
  StopCheck() : budget_(resource::current_budget()) {}
  // False: leave the loop and return the edges so far. Off its stride it
  // reads only the stop some poll has already seen, so that the items of a
  // parallel pass after a stop are skipped, not only every stride-th one.
  bool keep_going(uint64_t index, uint64_t stride = kStride,
                  std::source_location site = std::source_location::current()) const {
    if (!budget_) return true;
    return index % stride != 0 ? !budget_->stopped() : budget_->check(site);
  }

  template <class Items>
  class Checked;
  // The items in order, up to the first one that finds the run stopped:
  // `for (const Fragment* f : stop.each(selected))`. The first item looks
  // too, so a pass after one that a stop cut short does nothing.
  template <class Items>
  Checked<Items> each(const Items& items, uint64_t stride = kStride,
                      std::source_location site = std::source_location::current()) const {
    return Checked<Items>(items, *this, stride, site);
  }
  // A temporary would end before the loop over it.
  template <class Items>
  void each(const Items&& items, uint64_t stride = kStride,
            std::source_location site = std::source_location::current()) const = delete;

 private:
  resource::BudgetHandle budget_;
};

template <class Items>
class StopCheck::Checked {
 public:
  Checked(const Items& items, const StopCheck& stop, uint64_t stride, std::source_location site)
      : items_(items), stop_(stop), stride_(stride), site_(site) {}

  struct End {};
  class Iterator {
   public:
    using Position = decltype(std::declval<const Items&>().begin());
    Iterator(const Checked& range, Position at) : range_(range), at_(at) {}
    decltype(auto) operator*() const { return *at_; }
    Iterator& operator++() {
      ++at_;
      ++index_;
      return *this;
    }
    bool operator!=(End) const {
      return at_ != range_.items_.end() && range_.stop_.keep_going(index_, range_.stride_, range_.site_);
    }

   private:
    const Checked& range_;
    Position at_;
    uint64_t index_ = 0;
  };

  Iterator begin() const { return Iterator(*this, items_.begin()); }
  End end() const { return {}; }

 private:
  const Items& items_;
  const StopCheck& stop_;
  uint64_t stride_;
  std::source_location site_;
};

}  // namespace tavolin::edges::base
