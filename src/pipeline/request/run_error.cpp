/*
 * Gives the most recently added context message, or the root cause's own text without one.
 */
#include "pipeline/request/run_error.hpp"

namespace tavolin {

std::string RunError::message() const {
  if (!contexts_.empty()) return contexts_.back();
  if (auto* text = std::get_if<std::string>(&root_)) return *text;
  if (auto* git = git_error()) return git->display();
  return symbol_query_error()->message;
}

}  // namespace tavolin
