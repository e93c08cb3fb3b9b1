/*
 * Reads Kotlin files and keeps their parsed facts, so that later questions about a path or
 * revision are answered from memory. A lookup at the analysed state tries the resolver's own map
 * first, then the map shared between threads, and only then reads the file. The own maps are used
 * without a lock, which holds only while each resolver stays on one thread; the shared map is
 * touched under its mutex. read_facts_ahead can fill the shared map beforehand, and facts at other
 * revisions go through a separate map and git.
 */
#include "kotlin_bindings/resolver.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <unordered_set>

#include "facts/kotlin/cache.hpp"
#include "git/batch_reader.hpp"
#include "git/queries.hpp"
#include "pathutil/pathutil.hpp"
#include "source/source_text.hpp"
#include "util/utf8.hpp"

namespace tavolin::kotlin_bindings {

using facts::kotlin::SharedKotlinFacts;

namespace {

// Paths built from file text stay inside the repository.
bool stays_in_repository(std::string_view path) {
  // Decided on the components alone, without asking the file system: a single root or parent
  // component refuses the path.
  for (const pathutil::Component& component : pathutil::components(path)) {
    if (component.kind == pathutil::ComponentKind::Root || component.kind == pathutil::ComponentKind::ParentDir)
      return false;
  }
  return true;
}

// Touches none of the caches, which lets read_facts_ahead call it from several pool threads with
// one resolver.
SharedKotlinFacts read_facts(KotlinResolver& resolver, const std::string& path) {
  auto bytes = read_repository_file(resolver, path);
  if (!bytes || !util::is_valid_utf8(*bytes)) return nullptr;
  return facts::kotlin::facts_for_source(*bytes);
}

// The batch reader first; "git show" when there is no handle or the read fails.
SharedKotlinFacts read_facts_at(KotlinResolver& resolver, const std::string& revision, const std::string& path) {
  if (!resolver.batch_reader) resolver.batch_reader = std::make_unique<git::WatchedCommand>(resolver.root);
  auto blob = git::read_blobs_batch(*resolver.batch_reader, revision, path);
  // Invalid bytes are replaced here, so a blob from a revision is still parsed where read_facts
  // would give up on the same bytes.
  if (blob.ok()) return facts::kotlin::facts_for_source(util::lossy_utf8(blob.value()));
  auto shown = git::show_text(resolver.root, revision, path);
  if (!shown.ok()) return nullptr;
  return facts::kotlin::facts_for_source(shown.value());
}

// Read outside the lock; two resolvers that race read the same facts, and the first kept stands.
SharedKotlinFacts shared_facts(KotlinResolver& resolver, const std::string& path) {
  KotlinSharedReads& shared = *resolver.shared;
  {
    std::lock_guard lock(shared.mutex);
    if (auto cached = shared.facts_by_path.find(path); cached != shared.facts_by_path.end()) return cached->second;
  }
  SharedKotlinFacts facts = read_facts(resolver, path);
  std::lock_guard lock(shared.mutex);
  // try_emplace leaves an existing entry alone and hands it back, so all callers end up holding
  // the same facts object.
  return shared.facts_by_path.try_emplace(path, std::move(facts)).first->second;
}

}  // namespace

std::optional<std::string> read_repository_file(const KotlinResolver& resolver, std::string_view path) {
  if (!stays_in_repository(path)) return std::nullopt;
  return source::read_source_text(resolver.source.get(), resolver.root, pathutil::to_backslashes(resolver.root, path));
}

// Works in three steps: pick the paths still needed under the lock, read and parse them without
// it, then store the results under the lock again. Other resolvers can go on using the shared map
// during the slow middle step.
void read_facts_ahead(KotlinResolver& resolver, std::span<const std::string> paths) {
  if (!resolver.shared) return;
  KotlinSharedReads& shared = *resolver.shared;
  std::vector<std::string> wanted;
  {
    std::lock_guard lock(shared.mutex);
    // Holds views into the caller's paths, which outlive this block.
    std::unordered_set<std::string_view> seen;
    for (const std::string& path : paths) {
      // With a.kt, b.kt, a.kt asked for and b.kt already cached, only one a.kt remains wanted.
      if (!stays_in_repository(path) || shared.facts_by_path.contains(path) || !seen.insert(path).second) continue;
      wanted.push_back(path);
    }
  }
  // The slots start as null, and a file that cannot be read or decoded leaves its slot that way.
  std::vector<SharedKotlinFacts> facts(wanted.size());
  if (resolver.source) {
    // Keeps the order of `wanted`, because texts[i] is later taken as the answer for wanted[i].
    // The answers must therefore arrive in the order asked.
    std::vector<std::string> asked;
    for (const std::string& path : wanted) asked.push_back(pathutil::to_backslashes(resolver.root, path));
    std::vector<std::optional<std::string>> texts;
    texts.reserve(asked.size());
    source::read_source_texts(*resolver.source, asked, [&](const std::string&, std::optional<std::string> text) {
      texts.push_back(std::move(text));
      return true;
    });
    // Isolation keeps a thread that waits for this loop from picking up unrelated outer tasks.
    // Each index writes only its own slot, so the loop needs no lock.
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(size_t{0}, texts.size(), [&](size_t i) {
        if (texts[i] && util::is_valid_utf8(*texts[i])) facts[i] = facts::kotlin::facts_for_source(*texts[i]);
      });
    });
  } else {
    // The working tree: each file read and its facts made over the pool, as facts_for_path reads them.
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(size_t{0}, wanted.size(), [&](size_t i) { facts[i] = read_facts(resolver, wanted[i]); });
    });
  }
  std::lock_guard lock(shared.mutex);
  // An entry stored by another thread in the meantime stays. Null facts are stored too, so a
  // failed file is not read again.
  for (size_t i = 0; i < facts.size(); ++i) shared.facts_by_path.try_emplace(std::move(wanted[i]), std::move(facts[i]));
}

// A hit in the own map takes no lock, so each resolver goes to the shared map at most once per
// path.
SharedKotlinFacts facts_for_path(KotlinResolver& resolver, const std::string& path) {
  if (auto cached = resolver.facts_by_path.find(path); cached != resolver.facts_by_path.end()) return cached->second;
  SharedKotlinFacts facts = resolver.shared ? shared_facts(resolver, path) : read_facts(resolver, path);
  resolver.facts_by_path.emplace(path, facts);
  return facts;
}

SharedKotlinFacts facts_at_revision(KotlinResolver& resolver, const std::string& revision, const std::string& path) {
  auto key = std::make_pair(revision, path);
  if (auto cached = resolver.facts_by_revision.find(key); cached != resolver.facts_by_revision.end())
    return cached->second;
  SharedKotlinFacts facts = read_facts_at(resolver, revision, path);
  resolver.facts_by_revision.emplace(std::move(key), facts);
  return facts;
}

std::optional<KotlinSymbol> resolve_name_at(KotlinResolver& resolver, const std::string& path,
                                            const std::string& name, uint32_t line) {
  SharedKotlinFacts facts = facts_for_path(resolver, path);
  if (!facts) return std::nullopt;
  const auto* declaration = facts::kotlin::innermost_declaration(facts->declarations, name, line);
  if (declaration == nullptr) return std::nullopt;
  // The declaration is copied, so the symbol stays valid without the facts it came from.
  return KotlinSymbol{*declaration, path, facts->package};
}

// Package "app.core", owners Outer and Inner and name run give "app.core.Outer.Inner.run". Without
// a package the result starts at the first owner, with no leading dot.
std::string qualified_name(const KotlinSymbol& symbol) {
  std::string out = symbol.package.value_or(std::string());
  auto append = [&out](const std::string& part) {
    if (!out.empty()) out += '.';
    out += part;
  };
  for (const std::string& owner : symbol.declaration.owners) append(owner);
  append(symbol.declaration.name);
  return out;
}

std::optional<KotlinTypeRef> owner_of(const KotlinSymbol& symbol) {
  const auto& owners = symbol.declaration.owners;
  if (owners.empty()) return std::nullopt;
  // The last owner is the direct one and the rest enclose it: owners A, B, C give type C with
  // owners A, B.
  return KotlinTypeRef{symbol.path, owners.back(), std::vector<std::string>(owners.begin(), owners.end() - 1)};
}

}  // namespace tavolin::kotlin_bindings
