#include "fragmentation/file_tables.hpp"

#include <string>

#include "graph/pathutil.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::fragmentation {

constinit const util::Lazy<TextSet> GENERATED_DIRS([] {
  return TextSet{"generated", "gen-java", "gen-go", "gen-py", "gen-cpp", "gen-swift", "__generated__", "autogen",
                 "codegen"};
});

constinit const util::Lazy<TextSet> GENERATED_SUFFIXES([] {
  return TextSet{".pb.go", "_pb2.py", "_pb2_grpc.py", ".pb.h", ".pb.cc", ".pb.swift", ".min.js", ".min.css",
                 ".designer.cs", ".api"};
});

constinit const util::Lazy<TextSet> BINARY_EXTENSIONS([] {
  return TextSet{".png", ".jpg",  ".jpeg", ".gif", ".bmp",    ".ico",  ".svg", ".webp", ".mp3", ".mp4", ".wav",
                 ".ogg", ".flac", ".avi",  ".mkv", ".mov",    ".zip",  ".gz",  ".tar",  ".bz2", ".xz",  ".7z",
                 ".rar", ".jar",  ".war",  ".ear", ".class",  ".pyc",  ".pyo", ".o",    ".a",   ".so",  ".dylib",
                 ".dll", ".exe",  ".bin",  ".dat", ".db",     ".sqlite", ".pdf", ".doc", ".docx", ".xls", ".xlsx",
                 ".ppt", ".pptx", ".woff", ".woff2", ".ttf",  ".otf",  ".eot"};
});

bool has_generated_suffix(std::string_view file_name) {
  for (std::string_view suffix : *GENERATED_SUFFIXES) {
    if (file_name.ends_with(suffix)) return true;
  }
  return false;
}

bool has_binary_extension(std::string_view path) {
  std::optional<std::string_view> name = pathutil::file_name(path);
  if (!name) return false;
  std::optional<std::string_view> extension = pathutil::file_extension(*name);
  if (!extension) return false;
  return BINARY_EXTENSIONS->contains("." + util::unicode_lower(*extension));
}

}  // namespace tavolin::fragmentation
