// Test pairing discovery: the tests of the changed files by file-name
// convention, anywhere in the repository, and the files beside a changed
// file that share its stem (a header beside its source, a stub beside its
// module). Names only: no file is opened.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "discovery/context.hpp"

namespace tavolin::discovery {

// The file name without its last extension (a dot-file is its own stem),
// invalid UTF-8 replaced, fully lower-cased; "" without a file name.
std::string lower_file_stem(std::string_view path);

// A stem of at least 5 bytes with a test prefix or suffix.
bool is_test_stem(std::string_view stem);

// The candidates that pair with a changed non-test file, in candidate order.
std::vector<std::string> test_pairing_discover(const DiscoveryContext& context);

class TestPairingDiscovery : public DiscoverySource {
 public:
  std::vector<std::string> discover(const DiscoveryContext& context) const override {
    return test_pairing_discover(context);
  }
  std::string_view name() const override { return "test_pairing"; }
};

}  // namespace tavolin::discovery
