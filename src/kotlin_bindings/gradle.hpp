// The Gradle project model as the Kotlin resolver needs it: which directory is
// the module of a file (the nearest one with a build file), which modules a
// module's build files name through `project(...)`, and whether a use in one
// module may see a declaration of another through those dependencies.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bindings/base/evidence.hpp"
#include "kotlin_bindings/resolver.hpp"

namespace tavolin::kotlin_bindings {

inline constexpr std::string_view kProjectDependencyUnknown = "project_dependency_unknown";

// The nearest directory at or above the file's own that holds
// "build.gradle.kts", "build.gradle" or "pom.xml" ("" for the root); none
// when there is none. Every directory walked is remembered.
std::optional<std::string> module_root(KotlinResolver& resolver, const std::string& path);

// The module directories the build files of module `module` name through
// `project('...')`, joined to the module's settings directory; in file order,
// duplicates kept.
std::vector<std::string> module_dependencies(KotlinResolver& resolver, const std::string& module);

// Bound when the declaring file's module is the using file's, or is reached
// from it in at most 6 dependency steps; else unresolved "project_dependency_unknown".
bindings::BindingVerdict gradle_project_dependencies(KotlinResolver& resolver, const std::string& using_path,
                                                     const std::string& declaring_path);

}  // namespace tavolin::kotlin_bindings
