// RunError: what native work returns on failure. It carries one root cause (a
// plain message, a git error or a symbol-query error) and the context messages
// that callers wrapped around it on the way up; the Python boundary looks for
// the typed causes beneath the context.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "git/error.hpp"
#include "pipeline/request/symbol_query_error.hpp"
#include "util/result.hpp"

namespace tavolin {

class RunError {
 public:
  RunError(std::string message) : root_(std::move(message)) {}
  RunError(const char* message) : root_(std::string(message)) {}
  RunError(git::GitError error) : root_(std::move(error)) {}
  RunError(pipeline::SymbolQueryError error) : root_(std::move(error)) {}

  // Wraps the error in one more context message, which becomes the outermost.
  RunError& context(std::string message) {
    contexts_.push_back(std::move(message));
    return *this;
  }

  // The outermost message alone, without the wrapped ones.
  std::string message() const;

  const git::GitError* git_error() const { return std::get_if<git::GitError>(&root_); }
  const pipeline::SymbolQueryError* symbol_query_error() const {
    return std::get_if<pipeline::SymbolQueryError>(&root_);
  }

 private:
  std::variant<std::string, git::GitError, pipeline::SymbolQueryError> root_;
  std::vector<std::string> contexts_;  // innermost first
};

template <class T>
using RunResult = Result<T, RunError>;

}  // namespace tavolin
