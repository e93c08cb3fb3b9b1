// The registration list of the language builders, in run order: a builder
// joins by giving its slot a factory here, beside its own module.
#include "edges/registry.hpp"

#include <array>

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
#include "edges/semantic/go/builder.hpp"
#include "edges/semantic/graphql.hpp"
#include "edges/semantic/haskell.hpp"
#include "edges/semantic/javascript.hpp"
#include "edges/semantic/julia.hpp"
#include "edges/semantic/jvm.hpp"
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
#include "edges/semantic/python/builder.hpp"
#include "edges/semantic/r_lang.hpp"
#include "edges/semantic/ruby.hpp"
#include "edges/semantic/rust_lang.hpp"
#include "edges/semantic/shell.hpp"
#include "edges/semantic/sql.hpp"
#include "edges/semantic/swift.hpp"
#include "edges/semantic/tags.hpp"
#include "edges/semantic/terraform.hpp"
#include "edges/semantic/zig.hpp"

namespace tavolin::edges::semantic {

// Hands out the fixed table of builder names and factories. The rows hold the factories themselves
// and the table is constexpr, so calling this constructs no builder. Row order is the run order,
// so moving a row changes when its builder runs, with "python" first and "tags" last.
std::span<const BuilderSlot> slots() {
  // The count must be kept equal to the number of rows, now 37. One row too many fails to compile,
  // but a count larger than the rows compiles where a slot can be empty-initialised, and
  // std::array then fills the tail with such slots. A new language therefore needs three edits
  // together: its header above, its row here, and the count. The outer braces belong to std::array
  // and the inner ones to the array it wraps.
  static constexpr std::array<BuilderSlot, 37> kSlots = {{
      {"python", make<python::PythonEdgeBuilder>},
      {"javascript", make<javascript::JavaScriptEdgeBuilder>},
      {"go", make<go::GoEdgeBuilder>},
      {"rust", make<rust_lang::RustEdgeBuilder>},
      {"jvm", make<jvm::JVMEdgeBuilder>},
      {"cfamily", make<c_family::CFamilyEdgeBuilder>},
      {"dart", make<dart::DartEdgeBuilder>},
      {"dotnet", make<dotnet::DotNetEdgeBuilder>},
      {"haskell", make<haskell::HaskellEdgeBuilder>},
      {"shell", make<shell::ShellEdgeBuilder>},
      {"ruby", make<ruby::RubyEdgeBuilder>},
      {"php", make<php::PhpEdgeBuilder>},
      {"swift", make<swift::SwiftEdgeBuilder>},
      {"elixir", make<elixir::ElixirEdgeBuilder>},
      {"sql", make<sql::SqlEdgeBuilder>},
      {"lua", make<lua::LuaEdgeBuilder>},
      {"css", make<css::CssEdgeBuilder>},
      {"protobuf", make<protobuf::ProtobufEdgeBuilder>},
      {"graphql", make<graphql::GraphqlEdgeBuilder>},
      {"latex", make<latex::LatexEdgeBuilder>},
      {"prisma", make<prisma::PrismaEdgeBuilder>},
      {"openapi", make<openapi::OpenapiEdgeBuilder>},
      {"dbt", make<dbt::DbtEdgeBuilder>},
      {"rlang", make<r_lang::RLangEdgeBuilder>},
      {"perl", make<perl::PerlEdgeBuilder>},
      {"julia", make<julia::JuliaEdgeBuilder>},
      {"zig", make<zig::ZigEdgeBuilder>},
      {"nix", make<nix::NixEdgeBuilder>},
      {"ocaml", make<ocaml::OCamlEdgeBuilder>},
      {"nim", make<nim::NimEdgeBuilder>},
      {"erlang", make<erlang::ErlangEdgeBuilder>},
      {"clojure", make<clojure::ClojureEdgeBuilder>},
      {"cargo", make<cargo_edges::CargoEdgeBuilder>},
      {"bazel", make<bazel::BazelEdgeBuilder>},
      {"ansible", make<ansible::AnsibleEdgeBuilder>},
      {"terraform", make<terraform::TerraformEdgeBuilder>},
      {"tags", make<tags::TagsEdgeBuilder>},
  }};
  // The returned span only points at the rows and owns nothing. It stays valid after the return
  // because the table is static; a plain local array would leave it dangling.
  return kSlots;
}

}  // namespace tavolin::edges::semantic
