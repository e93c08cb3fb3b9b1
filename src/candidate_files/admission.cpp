#include "candidate_files/admission.hpp"

#include "git/repo_paths.hpp"
#include "git/runner.hpp"
#include "pathutil/pathutil.hpp"
#include "languages/detection.hpp"
#include "languages/extensions.hpp"
#include "platform/canonical_path.hpp"
#include "platform/files.hpp"
#include "resource/limits.hpp"
#include "util/unicode_case.hpp"
#include "util/utf8.hpp"

namespace tavolin::candidate_files {
namespace {

// The language from the path, else (for a name without an extension) from
// the file's first bytes, read without leaving the root. A file the system
// had no descriptor for is lost to the request, not judged.
bool has_known_language(const std::string& root, const std::string& path, const std::string& text) {
  if (known_by_name(text)) return true;
  if (has_extension(text)) return false;
  std::optional<std::string> relative = git::relative_under(path, root);
  if (!relative) return false;
  platform::SysError failure;
  std::optional<std::string> head = platform::read_prefix(root, *relative, kSniffBytes, &failure);
  if (!head) git::note_shortage(failure);
  return head && languages::detect_language(text, *head).has_value();
}

// The path when its canonical form lies inside the canonical root.
std::optional<std::string> inside_root(const std::string& canonical_root, const std::string& path) {
  auto canonical_path = platform::canonicalize_without_verbatim_prefix(path);
  if (!canonical_path.ok() || !git::relative_under(canonical_path.value(), canonical_root)) return std::nullopt;
  return path;
}

std::optional<std::string> canonical_form(const std::string& root) {
  auto canonical = platform::canonicalize_without_verbatim_prefix(root);
  if (!canonical.ok()) return std::nullopt;
  return std::move(canonical).value();
}

}  // namespace

AdmissionRoot::AdmissionRoot(std::string root) : root(std::move(root)), canonical(canonical_form(this->root)) {}

ExcludedSet::ExcludedSet(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) keys_.insert(git::comparable_path(path));
}

bool ExcludedSet::contains(std::string_view path) const {
  return !keys_.empty() && keys_.count(git::comparable_path(path)) > 0;
}

bool admit_entry(const std::string& path, const AdmissionRoot& listing_root, const ExcludedSet& excluded,
                 resource::RunBudget& budget) {
  if (!listing_root.canonical || !inside_root(*listing_root.canonical, path)) return false;
  const std::string& root = listing_root.root;
  std::optional<platform::FileStatus> status = platform::file_status(path);
  if (!status || !status->regular) return false;
  if (!has_known_language(root, path, util::lossy_utf8(path))) return false;
  if (excluded.contains(path)) return false;
  if (status->size <= resource::ParseLimits::get().max_file_bytes) return true;
  budget.limit_file(resource::LimitReason::FileTooLarge, relative_path(root, path));
  return false;
}

std::optional<std::string> file_metadata(const std::string& root, const std::string& path) {
  std::optional<std::string> canonical_root = canonical_form(root);
  if (!canonical_root) return std::nullopt;
  return inside_root(*canonical_root, path);
}

std::string relative_path(const std::string& root, const std::string& path) {
  std::optional<std::string> relative = git::relative_under(path, root);
  return pathutil::to_forward_slashes(util::lossy_utf8(relative ? *relative : path));
}

bool known_by_name(std::string_view path) {
  if (languages::language_for_path(path)) return true;
  std::optional<std::string_view> name = pathutil::file_name(path);
  if (!name) return false;
  std::optional<std::string_view> extension = pathutil::file_extension(*name);
  return extension && languages::BUILDER_ONLY_EXTENSIONS->contains("." + util::ascii_lower(*extension));
}

bool has_extension(std::string_view path) {
  std::optional<std::string_view> name = pathutil::file_name(path);
  return name && pathutil::file_extension(*name).has_value();
}

}  // namespace tavolin::candidate_files
