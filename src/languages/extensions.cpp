/*
 * Builds the extension sets in two layers: leaf sets spelled out as literals, and unions that copy
 * their members from other sets through union_of. A union's builder holds only addresses of its
 * parts and reads them when it runs, so the order of definitions here does not decide the order of
 * building. CODE_EXTENSIONS sits on top and draws on leaves and smaller unions alike. The
 * configuration, documentation and builder-only sets join no union.
 */
#include "languages/extensions.hpp"

#include <initializer_list>

namespace tavolin::languages {
namespace {

// Takes pointers to the lazy holders rather than the sets, so listing a part does not build it;
// the loop reaches each set through the holder. A member found in two parts is kept once, without
// notice. The copied views still point at string literals, which live as long as the program.
ExtensionSet union_of(std::initializer_list<const util::Lazy<ExtensionSet>*> parts) {
  ExtensionSet members;
  for (const util::Lazy<ExtensionSet>* part : parts) members.insert((*part)->begin(), (*part)->end());
  return members;
}

}  // namespace

// constinit makes the compiler reject a holder that needs run-time initialization, so these
// objects are ready before any dynamic initializer in another source file could use them.
constinit const util::Lazy<ExtensionSet> GO_EXTENSIONS([] { return ExtensionSet{".go"}; });
constinit const util::Lazy<ExtensionSet> RUST_EXTENSIONS([] { return ExtensionSet{".rs"}; });
constinit const util::Lazy<ExtensionSet> PYTHON_EXTENSIONS([] { return ExtensionSet{".py", ".pyi", ".pyw"}; });
constinit const util::Lazy<ExtensionSet> JAVASCRIPT_EXTENSIONS([] { return ExtensionSet{".js", ".jsx", ".mjs", ".cjs"}; });
constinit const util::Lazy<ExtensionSet> TYPESCRIPT_EXTENSIONS([] { return ExtensionSet{".ts", ".tsx", ".mts", ".cts"}; });
constinit const util::Lazy<ExtensionSet> JAVA_EXTENSIONS([] { return ExtensionSet{".java"}; });
constinit const util::Lazy<ExtensionSet> KOTLIN_EXTENSIONS([] { return ExtensionSet{".kt", ".kts"}; });
constinit const util::Lazy<ExtensionSet> SCALA_EXTENSIONS([] { return ExtensionSet{".scala", ".sc"}; });
// ".h" is listed here and not under C++, so by extension alone a header counts as C; the C family
// union covers both readings.
constinit const util::Lazy<ExtensionSet> C_EXTENSIONS([] { return ExtensionSet{".c", ".h"}; });
constinit const util::Lazy<ExtensionSet> CPP_EXTENSIONS([] {
  return ExtensionSet{".cpp", ".hpp", ".cc", ".hh", ".cxx", ".hxx", ".c++", ".h++", ".ipp", ".tpp"};
});
constinit const util::Lazy<ExtensionSet> CSHARP_EXTENSIONS([] { return ExtensionSet{".cs"}; });
constinit const util::Lazy<ExtensionSet> FSHARP_EXTENSIONS([] { return ExtensionSet{".fs", ".fsi", ".fsx"}; });
constinit const util::Lazy<ExtensionSet> RUBY_EXTENSIONS([] { return ExtensionSet{".rb", ".rake", ".gemspec"}; });
constinit const util::Lazy<ExtensionSet> PHP_EXTENSIONS([] {
  return ExtensionSet{".php", ".phtml", ".php3", ".php4", ".php5", ".php7", ".phps"};
});
constinit const util::Lazy<ExtensionSet> SWIFT_EXTENSIONS([] { return ExtensionSet{".swift"}; });
constinit const util::Lazy<ExtensionSet> SHELL_EXTENSIONS([] {
  return ExtensionSet{".sh", ".bash", ".zsh", ".ksh", ".fish", ".ps1", ".psm1", ".psd1"};
});
// A new entry must not already be in another code set, or the union in CODE_EXTENSIONS is no
// longer disjoint and the insert hides the overlap.
constinit const util::Lazy<ExtensionSet> OTHER_CODE_EXTENSIONS([] {
  return ExtensionSet{".lua", ".r",   ".jl",  ".pl",  ".pm",  ".ex",  ".exs", ".erl", ".hs",  ".clj",
                      ".lisp", ".ml", ".mli", ".nim", ".v",   ".zig", ".d",   ".ada", ".pas", ".f90",
                      ".f95", ".cob", ".asm", ".s",   ".vhd", ".sv",  ".vue", ".svelte", ".dart"};
});
constinit const util::Lazy<ExtensionSet> CONFIG_EXTENSIONS([] {
  return ExtensionSet{".yaml", ".yml", ".json", ".toml", ".ini", ".cfg", ".conf", ".xml", ".properties"};
});
constinit const util::Lazy<ExtensionSet> DOC_EXTENSIONS([] { return ExtensionSet{".md", ".rst", ".txt", ".adoc"}; });
constinit const util::Lazy<ExtensionSet> BUILDER_ONLY_EXTENSIONS([] {
  return ExtensionSet{".tpl", ".rmd", ".nims", ".mak", ".make"};
});

ExtensionSet build_c_family_extensions() {
  ExtensionSet members = union_of({&C_EXTENSIONS, &CPP_EXTENSIONS});
  // No leaf set holds these two, so this insert is what brings them into the C family and, through
  // it, into CODE_EXTENSIONS. The result has 2 + 10 + 2 = 14 members.
  members.insert({".m", ".mm"});
  return members;
}

constinit const util::Lazy<ExtensionSet> C_FAMILY_EXTENSIONS(build_c_family_extensions);
constinit const util::Lazy<ExtensionSet> DOTNET_EXTENSIONS([] { return union_of({&CSHARP_EXTENSIONS, &FSHARP_EXTENSIONS}); });
constinit const util::Lazy<ExtensionSet> JVM_EXTENSIONS([] {
  return union_of({&JAVA_EXTENSIONS, &KOTLIN_EXTENSIONS, &SCALA_EXTENSIONS});
});
constinit const util::Lazy<ExtensionSet> JS_TS_EXTENSIONS([] { return union_of({&JAVASCRIPT_EXTENSIONS, &TYPESCRIPT_EXTENSIONS}); });
// References run one way, from unions down to leaves. A cycle would make a builder need its own
// result.
constinit const util::Lazy<ExtensionSet> CODE_EXTENSIONS([] {
  return union_of({&PYTHON_EXTENSIONS, &JS_TS_EXTENSIONS, &GO_EXTENSIONS, &RUST_EXTENSIONS, &JVM_EXTENSIONS,
                   &C_FAMILY_EXTENSIONS, &DOTNET_EXTENSIONS, &RUBY_EXTENSIONS, &PHP_EXTENSIONS,
                   &SHELL_EXTENSIONS, &SWIFT_EXTENSIONS, &OTHER_CODE_EXTENSIONS});
});

}  // namespace tavolin::languages
