// GitError: the one error of git access, with its display and debug texts.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace tavolin::git {

class GitError {
 public:
  enum class Kind : uint8_t {
    CommandFailed, NotARepo, InvalidRange, InvalidDuration, InvalidPath, Io,
    Timeout, Cancelled, Protocol, MissingObject, BlobTooLarge,
  };

  static GitError command_failed(std::string message) { return {Kind::CommandFailed, std::move(message)}; }
  static GitError not_a_repo(std::string path) { return {Kind::NotARepo, std::move(path)}; }
  static GitError invalid_range(std::string text) { return {Kind::InvalidRange, std::move(text)}; }
  static GitError invalid_duration(std::string text) { return {Kind::InvalidDuration, std::move(text)}; }
  static GitError invalid_path(std::string text) { return {Kind::InvalidPath, std::move(text)}; }
  // `cause` is the operating system's description of the error.
  static GitError io(std::string cause) { return {Kind::Io, std::move(cause)}; }
  static GitError timeout(uint64_t seconds) { return {Kind::Timeout, {}, seconds}; }
  static GitError cancelled() { return {Kind::Cancelled, {}}; }
  static GitError protocol(std::string text) { return {Kind::Protocol, std::move(text)}; }
  static GitError missing_object(std::string spec) { return {Kind::MissingObject, std::move(spec)}; }
  static GitError blob_too_large(uint64_t size, std::string spec) { return {Kind::BlobTooLarge, std::move(spec), size}; }

  Kind kind() const { return kind_; }
  // The text payload (message, path, range, spec...); empty for Timeout and Cancelled.
  const std::string& text() const { return text_; }
  // Seconds for Timeout, bytes for BlobTooLarge.
  uint64_t number() const { return number_; }

  std::string display() const;
  std::string debug() const;

  bool operator==(const GitError&) const = default;

 private:
  GitError(Kind kind, std::string text, uint64_t number = 0)
      : kind_(kind), text_(std::move(text)), number_(number) {}

  Kind kind_;
  std::string text_;
  uint64_t number_;
};

}  // namespace tavolin::git
