// Fixtures for the Kotlin resolver: a committed repository of Kotlin sources
// and Gradle files, and the resolver over its working tree.
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "git_fixture.hpp"
#include "kotlin_bindings/resolver.hpp"

namespace tavolin::kotlin_bindings {

// Readable failure messages: "path:Owner.Name".
inline void PrintTo(const KotlinTypeRef& type, std::ostream* out) {
  *out << type.path << ":";
  for (const std::string& owner : type.owners) *out << owner << ".";
  *out << type.name;
}

}  // namespace tavolin::kotlin_bindings

namespace tavolin::testing {

class KotlinRepo : public GitRepo {
 public:
  // Writes every file and commits them, so the declaration search sees them.
  explicit KotlinRepo(std::initializer_list<std::pair<const std::string, std::string>> files)
      : KotlinRepo(std::map<std::string, std::string>(files)) {}
  explicit KotlinRepo(const std::map<std::string, std::string>& files) {
    for (const auto& [path, content] : files) write(path, content);
    commit("files");
  }

  kotlin_bindings::KotlinResolver& resolver() {
    if (!resolver_) resolver_ = std::make_unique<kotlin_bindings::KotlinResolver>(path(), nullptr);
    return *resolver_;
  }

 private:
  std::unique_ptr<kotlin_bindings::KotlinResolver> resolver_;
};

}  // namespace tavolin::testing
