/*
 * Turns a scored run into a text file of JSON lines. The selected ids, hop distances and incoming
 * mass are worked out once into lookup tables, and the fragments are ordered through pointers,
 * before the target is opened. Each line is then built in one reused string and handed to a
 * buffered stream. Failures of the stream calls are read from errno, so it is cleared before each
 * call whose failure is reported.
 */
#include "provenance/fragment_provenance.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "env/env.hpp"
#include "tokens/fragment_tokens.hpp"
#include "util/json_writer.hpp"

namespace tavolin::provenance {
namespace {

constexpr size_t kWriteBuffer = 8192;

// Covers the early error returns, where the result of fclose is dropped. The normal path releases
// the pointer and checks fclose itself.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Falls back to EIO when errno is still zero, because an error code of value 0 would read as
// success.
std::error_code last_error() { return std::error_code(errno ? errno : EIO, std::generic_category()); }

std::string lower_variant_name(types::FragmentKind kind) {
  std::string name(types::kind_variant_name(kind));
  // Changes just the ASCII letters A to Z, whatever the locale; other bytes pass through
  // unchanged.
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return name;
}

struct Tables {
  types::FragmentIdSet selected;
  types::FragmentIdMap<uint32_t> hops;
  graph::IncomingMass mass;  // names already in byte order
};

void write_line(std::string& out, const types::Fragment& f, const ScoredRun& run, const Tables& tables) {
  util::JsonWriter w(out);
  w.begin_object();
  w.key("path").string(f.id.path_view());
  w.key("start").u64(f.id.start);
  w.key("end").u64(f.id.end);
  w.key("kind").string(lower_variant_name(f.kind));
  w.key("tokens").u64(tokens::tokens_of(f));
  auto score = run.scores.find(f.id);
  w.key("relevance").f64(score == run.scores.end() ? 0.0 : score->second);
  w.key("is_core").boolean(run.core.contains(f.id));
  w.key("selected").boolean(tables.selected.contains(f.id));
  auto hops = tables.hops.find(f.id);
  // -1 marks a fragment with no entry in the hop table, which keeps it apart from a real distance
  // of 0.
  w.key("seed_hops").i64(hops == tables.hops.end() ? -1 : static_cast<int64_t>(hops->second));
  w.key("discovery_source");
  if (auto source = run.discovery.find(std::string(f.id.path_view())); source != run.discovery.end())
    w.string(source->second);
  else
    w.null();
  // The object is opened even when the fragment has no mass, so it comes out as {} and the keys of
  // a line stay the same for every fragment.
  w.key("incoming_mass").begin_object();
  if (auto mass = tables.mass.find(f.id); mass != tables.mass.end())
    for (const auto& [name, m] : mass->second) w.key(name).f64(m.total);
  w.end_object();
  w.end_object();
  out.push_back('\n');
}

}  // namespace

std::optional<std::string> dump_path_from_env() {
  auto value = env::usable_value("TAVOLIN_PROVENANCE_DUMP");
  if (!value || value->empty()) return std::nullopt;
  return value;
}

Status<std::error_code> fragment_provenance(const ScoredRun& run, std::span<const types::Fragment> selected,
                                            const std::string& dump_path) {
  Tables tables;
  for (const types::Fragment& f : selected) tables.selected.insert(f.id);
  tables.hops = graph::seed_hops(run.graph, run.core);
  tables.mass = graph::incoming_mass(run.graph, run.scores);

  std::vector<const types::Fragment*> order;
  order.reserve(run.fragments.size());
  for (const types::Fragment& f : run.fragments) order.push_back(&f);
  // Sorting pointers leaves the run's span untouched, and the stable sort keeps fragments with
  // equal ids in their run order.
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->id < b->id; });

  std::filesystem::path parent = std::filesystem::path(dump_path).parent_path();
  // A bare file name has an empty parent path, so there is no directory to create.
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return make_err(ec);
  }
  errno = 0;
  File file(std::fopen(dump_path.c_str(), "wb"));
  if (!file) return make_err(last_error());
  // Must come before the first write; a null buffer lets the library allocate the space itself.
  std::setvbuf(file.get(), nullptr, _IOFBF, kWriteBuffer);

  std::string line;
  for (const types::Fragment* f : order) {
    line.clear();
    write_line(line, *f, run, tables);
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), file.get()) != line.size()) return make_err(last_error());
  }
  errno = 0;
  // Releasing first keeps the deleter from closing the stream twice. Closing flushes what is still
  // buffered, so a full disk may show up here after every fwrite succeeded.
  if (std::fclose(file.release()) != 0) return make_err(last_error());
  return Unit{};
}

}  // namespace tavolin::provenance
