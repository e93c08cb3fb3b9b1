/*
 * Collects names in insertion order and reports how many there are.
 */
#include <string>
#include <vector>

namespace shop {

using Names = std::vector<std::string>;

class Catalog {
 public:
  // Duplicates are kept: adding one name twice gives size 2.
  void add(const std::string& name) { names_.push_back(name); }
  size_t size() const { return names_.size(); }

 private:
  Names names_;
};

enum class Kind { Book, Game };

// The cast makes the narrowing from size_t explicit.
int count(const Catalog& catalog) { return static_cast<int>(catalog.size()); }

}  // namespace shop
