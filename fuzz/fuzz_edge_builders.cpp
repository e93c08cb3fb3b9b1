// Every edge builder through the edge run on a few files made from the input:
// three selector bytes pick each file's name (and so the languages and file
// kinds the builders look for), the text is split at "\x1e" into the files'
// contents. The files are written to a private directory, parsed by the parse
// stage, and every builder runs with its edge map checked before the run
// translates it: an endpoint that is not a given fragment, or a weight that is
// not finite, aborts. Each builder's discover step runs too, and must answer
// only candidates it was given.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "edges/builder.hpp"
#include "edges/registry.hpp"
#include "edges/run.hpp"
#include "fragmentation/file_loading.hpp"
#include "fragmentation/parse_stage.hpp"
#include "platform/files.hpp"
#include "platform/temp_dir.hpp"
#include "resource/run_budget.hpp"
#include "tokens/tokens.hpp"
#include "util/utf8.hpp"

namespace {

using namespace tavolin;

// File names every builder answers to, grouped roughly by builder.
constexpr std::string_view kPaths[] = {
    "src/app.py", "src/pkg/__init__.py", "tests/test_app.py", "src/index.js", "src/util.ts", "src/App.tsx",
    "src/view.jsx", "src/Card.vue", "src/Widget.svelte", "src/mod.mjs", "package.json", "tsconfig.json",
    "pkg/store/store.go", "pkg/store/store_test.go", "go.mod", "src/lib.rs", "src/main.rs", "Cargo.toml",
    "src/main/java/com/acme/Cart.java", "src/main/kotlin/com/acme/Order.kt", "src/main/scala/com/acme/Shop.scala",
    "build.gradle", "src/list.c", "src/list.h", "src/tree.cpp", "include/tree.hpp", "src/View.m", "lib/model.dart",
    "src/Basket.cs", "src/Price.fs", "App.csproj", "src/Shape.hs", "scripts/run.sh", "lib/invoice.rb", "Gemfile",
    "src/render.php", "Sources/Circle.swift", "lib/billing.ex", "models/orders.sql", "src/clamp.lua",
    "styles/main.css", "styles/theme.scss", "proto/item.proto", "schema.graphql", "doc/main.tex", "doc/refs.bib",
    "prisma/schema.prisma", "openapi.yaml", "dbt_project.yml", "models/schema.yml", "R/stats.r", "lib/Acme.pm",
    "bin/tool.pl", "src/Shop.jl", "src/add.zig", "default.nix", "flake.nix", "lib/cart.ml", "lib/cart.mli",
    "src/cart.nim", "src/cart.erl", "src/cart.clj", "BUILD", "pkg/BUILD.bazel", "tools/defs.bzl", "WORKSPACE",
    "playbook.yml", "roles/web/tasks/main.yml", "roles/web/handlers/main.yml", "main.tf", "modules/net/main.tf",
    "prod.tfvars", "Dockerfile", "docker-compose.yml", ".github/workflows/ci.yml", ".gitlab-ci.yml", "Makefile",
    "CMakeLists.txt", "charts/app/Chart.yaml", "charts/app/values.yaml", "charts/app/templates/deploy.yaml",
    "k8s/deploy.yaml", "config/settings.ini", ".env", "config.toml", "pom.xml", "README.md", "docs/guide.md",
    "docs/intro.rst", "notes.txt", "docs/manual.adoc", "odd dir/\xc3\xbc\xff name.py", "q/'a\" b`.ts",
    "d/e/f/g/h/i/j/k/deep.rs", "noext", ".hidden.go"};

constexpr char kSeparator = '\x1e';
constexpr size_t kMaxFiles = 3;

[[noreturn]] void fail() { __builtin_trap(); }

// Passes a builder's edge map on after checking it against the given fragments.
class CheckedBuilder : public edges::EdgeBuilder {
 public:
  CheckedBuilder(edges::BuilderPtr inner, const types::FragmentIdSet& given) : inner_(std::move(inner)), given_(given) {}

  edges::EdgeMap build(std::span<const types::Fragment> fragments, edges::Root root) const override {
    edges::EdgeMap map = inner_->build(fragments, root);
    map.for_each([&](const types::FragmentId& source, const types::FragmentId& target, double weight) {
      if (!given_.contains(source) || !given_.contains(target) || !std::isfinite(weight)) fail();
    });
    return map;
  }
  std::optional<std::string_view> category() const override { return inner_->category(); }
  std::string name() const override { return inner_->name(); }
  bool is_fallback() const override { return inner_->is_fallback(); }

 private:
  edges::BuilderPtr inner_;
  const types::FragmentIdSet& given_;
};

// The raw bytes of files whose text is valid UTF-8, as discovery caches them.
class FileCache : public edges::ContentCache {
 public:
  void add(const std::string& path, const std::string& bytes) {
    if (util::is_valid_utf8(bytes)) texts_.emplace(path, make_shared_text(bytes));
  }
  SharedText text(std::string_view path) override {
    auto found = texts_.find(std::string(path));
    return found == texts_.end() ? nullptr : found->second;
  }

 private:
  std::unordered_map<std::string, SharedText> texts_;
};

const std::string& scratch_root() {
  static const platform::PrivateTempDir dir = [] {
    auto made = platform::PrivateTempDir::create("tavolin-fuzz-edges-");
    if (!made) std::abort();
    return std::move(made).value();
  }();
  return dir.path();
}

struct FileSet {
  std::string root;
  std::vector<std::string> paths;  // absolute
  std::vector<std::string> bytes;
};

// Up to kMaxFiles files, each written below a fresh root; a name picked twice
// is used once.
FileSet write_files(const uint8_t* data, size_t size) {
  FileSet set;
  set.root = scratch_root() + "/r";
  platform::remove_tree(set.root);
  const size_t selectors = std::min(size, kMaxFiles);
  std::string_view text(reinterpret_cast<const char*>(data) + selectors, size - selectors);
  std::unordered_set<std::string_view> taken;
  for (size_t i = 0; i < selectors; ++i) {
    const size_t cut = i + 1 == selectors ? std::string_view::npos : text.find(kSeparator);
    const std::string_view content = text.substr(0, cut);
    text.remove_prefix(cut == std::string_view::npos ? text.size() : cut + 1);
    const std::string_view name = kPaths[data[i] % std::size(kPaths)];
    if (!taken.insert(name).second) continue;
    const std::string path = set.root + "/" + std::string(name);
    platform::create_directories(path.substr(0, path.rfind('/')));
    std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    set.paths.push_back(path);
    set.bytes.emplace_back(content);
  }
  return set;
}

// The files' fragments as the parse stage makes them from the decoded text.
std::vector<types::Fragment> parse(const FileSet& set, const resource::BudgetHandle& budget) {
  fragmentation::ParseRequest request;
  request.files = set.paths;
  request.root = set.root;
  request.budget = budget;
  std::vector<types::Fragment> fragments;
  for (size_t i = 0; i < set.paths.size(); ++i) {
    fragmentation::LoadedFile file{set.paths[i], fragmentation::decode_text(set.bytes[i]).text};
    for (types::Fragment& f : fragmentation::parse_file_job(file, request).fragments) fragments.push_back(std::move(f));
  }
  tokens::fill_token_counts(fragments);
  return fragments;
}

// Every list but history, whose builder reads the git log rather than the files.
std::vector<edges::RegisteredBuilder> checked_run_list(const types::FragmentIdSet& given) {
  std::vector<edges::RegistrationList> lists;
  for (const edges::RegistrationList& list : edges::registration_lists())
    if (list.category != "history") lists.push_back(list);
  std::vector<edges::RegisteredBuilder> run_list = edges::assemble_run_list(lists, false);
  for (edges::RegisteredBuilder& entry : run_list)
    entry.builder = std::make_unique<CheckedBuilder>(std::move(entry.builder), given);
  return run_list;
}

// The first file as the changed one, every file and a stranger as candidates.
void run_discover(const std::vector<edges::RegisteredBuilder>& run_list, const FileSet& set) {
  if (set.paths.empty()) return;
  FileCache cache;
  std::vector<edges::CandidateEntry> candidates;
  std::unordered_set<std::string> allowed;
  for (size_t i = 0; i < set.paths.size(); ++i) {
    cache.add(set.paths[i], set.bytes[i]);
    candidates.push_back({set.paths[i]});
    allowed.insert(set.paths[i]);
  }
  candidates.push_back({set.root + "/src/absent.py"});
  allowed.insert(candidates.back().path);
  const edges::CandidateEntry changed[] = {{set.paths[0]}};
  for (const edges::RegisteredBuilder& entry : run_list) {
    for (const edges::CandidateEntry& found : entry.builder->discover(changed, candidates, set.root, cache))
      if (!allowed.contains(found.path)) fail();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const FileSet set = write_files(data, size);
  const resource::BudgetHandle budget = resource::RunBudget::from_timeout(10);
  resource::BudgetScope installed(budget);
  const std::vector<types::Fragment> fragments = parse(set, budget);
  types::FragmentIdSet given;
  for (const types::Fragment& f : fragments) given.insert(f.id);
  std::vector<edges::RegisteredBuilder> run_list = checked_run_list(given);
  const graph::EdgeBuildResult result = edges::run_builders(std::move(run_list), fragments, set.root, budget);
  for (const graph::RawEdge& edge : result.edges)
    if (edge.source >= result.nodes.size() || edge.target >= result.nodes.size()) fail();
  run_discover(checked_run_list(given), set);
  return 0;
}
