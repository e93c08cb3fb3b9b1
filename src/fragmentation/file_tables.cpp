/*
 * Name sets that mark a file as generated or leave it unread; they hold views, so each entry must
 * be a literal or other text that outlives the set.
 */
#include "fragmentation/file_tables.hpp"

namespace tavolin::fragmentation {

// Matched against whole path components, so "Gen-Go/a.go" hits "gen-go" but "regenerated/a.go"
// hits nothing; an entry with a capital could never match.
const util::Lazy<NameSet> GENERATED_DIRS([] {
  return NameSet{"generated", "gen-java", "gen-go", "gen-py", "gen-cpp", "gen-swift", "__generated__", "autogen",
                 "codegen"};
});

// Tried one by one with ends_with, so an entry may span several dots; "a_pb2_grpc.py" does not end
// in "_pb2.py" and needs its own entry.
const util::Lazy<NameSet> GENERATED_SUFFIXES([] {
  return NameSet{".pb.go", "_pb2.py", "_pb2_grpc.py", ".pb.h", ".pb.cc", ".pb.swift", ".min.js", ".min.css",
                 ".designer.cs", ".api"};
});

// The name alone decides here, so ".svg" files stay unread although they are text.
const util::Lazy<NameSet> BINARY_EXTENSIONS([] {
  return NameSet{".png",  ".jpg", ".jpeg", ".gif",  ".bmp", ".ico",  ".svg",    ".webp", ".mp3",  ".mp4", ".wav",
                 ".ogg",  ".flac", ".avi", ".mkv",  ".mov", ".zip",  ".gz",     ".tar",  ".bz2",  ".xz",  ".7z",
                 ".rar",  ".jar", ".war",  ".ear",  ".class", ".pyc", ".pyo",   ".o",    ".a",    ".so",  ".dylib",
                 ".dll",  ".exe", ".bin",  ".dat",  ".db",  ".sqlite", ".pdf",  ".doc",  ".docx", ".xls", ".xlsx",
                 ".ppt",  ".pptx", ".woff", ".woff2", ".ttf", ".otf", ".eot"};
});

}  // namespace tavolin::fragmentation
