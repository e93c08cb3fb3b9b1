#include <gtest/gtest.h>

#include "pipeline/context_header.hpp"

namespace tavolin::pipeline {
namespace {

using change_class::ChangeClass;

ChangeFacts two_changed_files() {
  ChangeFacts change;
  change.changed_files = {"/r/src/a.py", "/r/b.py"};
  change.classes = {{"class/a.py", ChangeClass::Content, "multi-line"}, {"class/b.py", ChangeClass::Layout, "layout"}};
  return change;
}

types::Fragment fragment_of(const std::string& path) {
  types::Fragment f;
  f.id = types::fragment_id(make_shared_text(path), 1, 2);
  return f;
}

// The two listings take the changed files from their two sources; the files
// without fragments are found against the run's fragments either way.
TEST(ContextHeader, ListingsAndTheFilesWithoutFragments) {
  struct Case {
    FileListing listing;
    std::vector<std::string> listed;
  };
  const std::vector<types::Fragment> fragments = {fragment_of("/r/src/a.py")};
  for (const Case& c : {Case{FileListing::Relative, {"src/a.py", "b.py"}},
                        Case{FileListing::ByClass, {"class/a.py", "class/b.py"}}}) {
    const render::ContextHeader header = context_header("/r", two_changed_files(), c.listing, fragments);
    EXPECT_EQ(header.changed_files, c.listed);
    EXPECT_EQ(header.no_fragment_files, (std::unordered_set<std::string>{"b.py"}));
    ASSERT_EQ(header.changes.size(), 2u);
    EXPECT_EQ(header.changes[1].change_class, ChangeClass::Layout);
  }
}

// A document without fragments still has its commit texts redacted and
// counted, by the renderer as every other document.
TEST(ContextHeader, CommitTextsOfADocumentWithoutFragmentsAreRedacted) {
  const std::string token = "ghp_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8";
  ChangeFacts change = two_changed_files();
  change.commit_message = "fix " + token;
  change.commit_messages = {"body " + token};
  change.commit_count = 3;
  render::DiffContext doc;
  render::render_diff_context(doc, "/r", {}, false, {}, {}, {},
                              context_header("/r", std::move(change), FileListing::ByClass, {}));
  ASSERT_TRUE(doc.commit_message);
  EXPECT_EQ(doc.commit_message->find(token), std::string::npos);
  ASSERT_EQ(doc.commit_messages.size(), 1u);
  EXPECT_EQ(doc.commit_messages[0].find(token), std::string::npos);
  ASSERT_TRUE(doc.redactions);
  EXPECT_EQ(doc.redactions->count, 2u);
  EXPECT_EQ(doc.commit_count, 3u);
  EXPECT_EQ(doc.changed_files, (std::vector<std::string>{"class/a.py", "class/b.py"}));
  ASSERT_EQ(doc.changes.size(), 2u);
  EXPECT_FALSE(doc.changes[0].represented);
}

}  // namespace
}  // namespace tavolin::pipeline
