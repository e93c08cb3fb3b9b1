#include "edges/registry.hpp"

#include <array>

#include "edges/config_edges/build_system.hpp"
#include "edges/config_edges/cicd.hpp"
#include "edges/config_edges/docker.hpp"
#include "edges/config_edges/generic.hpp"
#include "edges/config_edges/helm.hpp"
#include "edges/config_edges/kubernetes.hpp"
#include "edges/document/document.hpp"
#include "edges/history/cochange.hpp"
#include "edges/semantic/ansible.hpp"
#include "edges/semantic/bazel.hpp"
#include "edges/semantic/c_family.hpp"
#include "edges/semantic/cargo_edges.hpp"
#include "edges/semantic/clojure.hpp"
#include "edges/semantic/css.hpp"
#include "edges/semantic/dart.hpp"
#include "edges/semantic/dbt.hpp"
#include "edges/semantic/dotnet.hpp"
#include "edges/semantic/elixir.hpp"
#include "edges/semantic/erlang.hpp"
#include "edges/semantic/go.hpp"
#include "edges/semantic/graphql.hpp"
#include "edges/semantic/haskell.hpp"
#include "edges/semantic/javascript.hpp"
#include "edges/semantic/jvm.hpp"
#include "edges/semantic/julia.hpp"
#include "edges/semantic/latex.hpp"
#include "edges/semantic/lua.hpp"
#include "edges/semantic/nim.hpp"
#include "edges/semantic/nix.hpp"
#include "edges/semantic/ocaml.hpp"
#include "edges/semantic/openapi.hpp"
#include "edges/semantic/perl.hpp"
#include "edges/semantic/php.hpp"
#include "edges/semantic/prisma.hpp"
#include "edges/semantic/protobuf.hpp"
#include "edges/semantic/python.hpp"
#include "edges/semantic/r_lang.hpp"
#include "edges/semantic/ruby.hpp"
#include "edges/semantic/rust_lang.hpp"
#include "edges/semantic/shell.hpp"
#include "edges/semantic/sql.hpp"
#include "edges/semantic/swift.hpp"
#include "edges/semantic/tags.hpp"
#include "edges/semantic/terraform.hpp"
#include "edges/semantic/zig.hpp"
#include "edges/similarity/lexical.hpp"
#include "edges/structural/containment.hpp"
#include "edges/structural/sibling.hpp"
#include "edges/structural/testing.hpp"
#include "env/env.hpp"
#include "util/text.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::edges {
namespace {

template <class Builder>
BuilderPtr make() {
  return std::make_unique<Builder>();
}

// Each list in run order. A builder joins by giving its slot a factory.
constexpr std::array<BuilderSlot, 37> kSemanticSlots = {{
    {"python", make<semantic::python::PythonEdgeBuilder>},
    {"javascript", make<semantic::javascript::JavaScriptEdgeBuilder>},
    {"go", make<semantic::go::GoEdgeBuilder>},
    {"rust", make<semantic::rust_lang::RustEdgeBuilder>},
    {"jvm", make<semantic::jvm::JVMEdgeBuilder>},
    {"cfamily", make<semantic::c_family::CFamilyEdgeBuilder>},
    {"dart", make<semantic::dart::DartEdgeBuilder>},
    {"dotnet", make<semantic::dotnet::DotNetEdgeBuilder>},
    {"haskell", make<semantic::haskell::HaskellEdgeBuilder>},
    {"shell", make<semantic::shell::ShellEdgeBuilder>},
    {"ruby", make<semantic::ruby::RubyEdgeBuilder>},
    {"php", make<semantic::php::PhpEdgeBuilder>},
    {"swift", make<semantic::swift::SwiftEdgeBuilder>},
    {"elixir", make<semantic::elixir::ElixirEdgeBuilder>},
    {"sql", make<semantic::sql::SqlEdgeBuilder>},
    {"lua", make<semantic::lua::LuaEdgeBuilder>},
    {"css", make<semantic::css::CssEdgeBuilder>},
    {"protobuf", make<semantic::protobuf::ProtobufEdgeBuilder>},
    {"graphql", make<semantic::graphql::GraphqlEdgeBuilder>},
    {"latex", make<semantic::latex::LatexEdgeBuilder>},
    {"prisma", make<semantic::prisma::PrismaEdgeBuilder>},
    {"openapi", make<semantic::openapi::OpenapiEdgeBuilder>},
    {"dbt", make<semantic::dbt::DbtEdgeBuilder>},
    {"rlang", make<semantic::r_lang::RLangEdgeBuilder>},
    {"perl", make<semantic::perl::PerlEdgeBuilder>},
    {"julia", make<semantic::julia::JuliaEdgeBuilder>},
    {"zig", make<semantic::zig::ZigEdgeBuilder>},
    {"nix", make<semantic::nix::NixEdgeBuilder>},
    {"ocaml", make<semantic::ocaml::OCamlEdgeBuilder>},
    {"nim", make<semantic::nim::NimEdgeBuilder>},
    {"erlang", make<semantic::erlang::ErlangEdgeBuilder>},
    {"clojure", make<semantic::clojure::ClojureEdgeBuilder>},
    {"cargo", make<semantic::cargo_edges::CargoEdgeBuilder>},
    {"bazel", make<semantic::bazel::BazelEdgeBuilder>},
    {"ansible", make<semantic::ansible::AnsibleEdgeBuilder>},
    {"terraform", make<semantic::terraform::TerraformEdgeBuilder>},
    {"tags", make<semantic::tags::TagsEdgeBuilder>},
}};
constexpr std::array<BuilderSlot, 3> kStructuralSlots = {{
    {"containment", make<structural::containment::ContainmentEdgeBuilder>},
    {"sibling", make<structural::sibling::SiblingEdgeBuilder>},
    {"test", make<structural::testing::TestEdgeBuilder>},
}};
constexpr std::array<BuilderSlot, 6> kConfigSlots = {{
    {"configtocode", make<config_edges::generic::ConfigToCodeEdgeBuilder>},
    {"cicd", make<config_edges::cicd::CICDEdgeBuilder>},
    {"docker", make<config_edges::docker::DockerEdgeBuilder>},
    {"buildsystem", make<config_edges::build_system::BuildSystemEdgeBuilder>},
    {"helm", make<config_edges::helm::HelmEdgeBuilder>},
    {"kubernetes", make<config_edges::kubernetes::KubernetesEdgeBuilder>},
}};
constexpr std::array<BuilderSlot, 3> kDocumentSlots = {{
    {"documentstructure", make<document::DocumentStructureEdgeBuilder>},
    {"anchorlink", make<document::AnchorLinkEdgeBuilder>},
    {"citation", make<document::CitationEdgeBuilder>},
}};
constexpr std::array<BuilderSlot, 1> kSimilaritySlots = {{{"lexical", make<similarity::lexical::LexicalEdgeBuilder>}}};
constexpr std::array<BuilderSlot, 1> kHistorySlots = {{{"cochange", make<history::cochange::CochangeEdgeBuilder>}}};

BuilderList construct_slots(std::span<const BuilderSlot> slots) {
  BuilderList list;
  for (const BuilderSlot& slot : slots)
    if (slot.make != nullptr) list.push_back(slot.make());
  return list;
}

}  // namespace

namespace semantic { BuilderList builders() { return construct_slots(kSemanticSlots); } }
namespace structural { BuilderList builders() { return construct_slots(kStructuralSlots); } }
namespace config_edges { BuilderList builders() { return construct_slots(kConfigSlots); } }
namespace document { BuilderList builders() { return construct_slots(kDocumentSlots); } }
namespace similarity { BuilderList builders() { return construct_slots(kSimilaritySlots); } }
namespace history { BuilderList builders() { return construct_slots(kHistorySlots); } }

std::span<const RegistrationList> registration_lists() {
  static const std::array<RegistrationList, 6> kLists = {{
      {"semantic", kSemanticSlots, semantic::builders},
      {"structural", kStructuralSlots, structural::builders},
      {"config", kConfigSlots, config_edges::builders},
      {"document", kDocumentSlots, document::builders},
      {"similarity", kSimilaritySlots, similarity::builders},
      {"history", kHistorySlots, history::builders},
  }};
  return kLists;
}

std::unordered_set<std::string> disabled_builder_names() {
  std::unordered_set<std::string> names;
  std::optional<std::string> value = env::usable_value("TAVOLIN_DISABLE_BUILDERS");
  if (!value) return names;
  std::string_view rest = *value;
  while (true) {
    size_t comma = rest.find(',');
    std::string_view piece = util::trim_white(rest.substr(0, comma));
    if (!piece.empty()) names.insert(util::ascii_lower(piece));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return names;
}

BuilderList enabled_builders(ListConstructor construct) {
  std::unordered_set<std::string> disabled = disabled_builder_names();
  BuilderList kept;
  for (BuilderPtr& builder : construct())
    if (!disabled.contains(builder->name())) kept.push_back(std::move(builder));
  return kept;
}

}  // namespace tavolin::edges
