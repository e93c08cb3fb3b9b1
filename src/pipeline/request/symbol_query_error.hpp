// SymbolQueryError: a symbol query that is malformed or names no definition.
#pragma once

#include <string>

namespace tavolin::pipeline {

struct SymbolQueryError {
  std::string message;
  // True when the query text itself is not NAME, PATH:NAME or Owner.NAME;
  // false when a well-formed query found no definition.
  bool malformed = false;

  std::string debug() const {
    return "SymbolQueryError { message: \"" + message + "\", malformed: " + (malformed ? "true" : "false") + " }";
  }
};

}  // namespace tavolin::pipeline
