/*
 * Builds the two texts of a GitError from its kind and payload: display() words them as a message
 * to read, while debug() writes the kind's name followed by the payload, if it has one.
 */
#include "git/error.hpp"

namespace tavolin::git {

std::string GitError::display() const {
  switch (kind_) {
    case Kind::CommandFailed: return text_;
    case Kind::NotARepo: return "not a git repository: " + text_;
    case Kind::InvalidRange: return "invalid diff range: " + text_;
    case Kind::InvalidDuration:
      return "invalid duration '" + text_ +
             "': a window is whole <number><unit> components such as 24h, 8d, 90min or 1h30m";
    case Kind::InvalidPath:
      return "invalid path '" + text_ + "': paths must stay inside the repository and carry no pathspec magic";
    case Kind::Io: return "io error: " + text_;
    case Kind::Timeout: return "timeout after " + std::to_string(number_) + "s";
    case Kind::Cancelled: return "cancelled";
    case Kind::Protocol: return "cat-file protocol: " + text_;
    case Kind::MissingObject: return "Path not found: " + text_;
    case Kind::BlobTooLarge:
      return "cat-file: blob too large (" + std::to_string(number_) + " bytes): " + text_;
  }
  // Reached only by a value outside the enumerators, since each kind returns above.
  return {};
}

std::string GitError::debug() const {
  // The kind's numeric value is the index into this table, so the names must stand in the order of
  // the Kind enumerators, and a new kind needs its name at the same position.
  static const char* const names[] = {
      "CommandFailed", "NotARepo", "InvalidRange", "InvalidDuration", "InvalidPath", "Io",
      "Timeout", "Cancelled", "Protocol", "MissingObject", "BlobTooLarge"};
  std::string name = names[static_cast<int>(kind_)];
  switch (kind_) {
    case Kind::Cancelled: return name;
    case Kind::Timeout: return name + "(" + std::to_string(number_) + ")";
    case Kind::BlobTooLarge:
      return name + " { size: " + std::to_string(number_) + ", spec: \"" + text_ + "\" }";
    default: return name + "(\"" + text_ + "\")";
  }
}

}  // namespace tavolin::git
