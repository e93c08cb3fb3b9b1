#include "parsers/ts_node.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace tavolin::parsers::ts {

std::string_view text_of(TSNode node, std::string_view source) {
  size_t start = std::min<size_t>(ts_node_start_byte(node), source.size());
  size_t end = std::clamp<size_t>(ts_node_end_byte(node), start, source.size());
  return source.substr(start, end - start);
}

namespace {

// The runtime finds a field's id by comparing its name with every field name
// of the grammar; the walks ask the same few names of a grammar for every
// definition, so each thread keeps the answers it has had.
class FieldIds {
 public:
  TSFieldId of(const TSLanguage* language, std::string_view field) {
    if (field.size() > kMaxName) return lookup(language, field);
    const uintptr_t key = reinterpret_cast<uintptr_t>(language) ^ reinterpret_cast<uintptr_t>(field.data());
    Slot& slot = slots_[(key ^ (key >> 12) ^ field.size()) % kSlots];
    if (slot.language != language || std::string_view(slot.name, slot.size) != field) {
      slot.language = language;
      slot.size = static_cast<uint8_t>(field.size());
      std::copy(field.begin(), field.end(), slot.name);
      slot.id = lookup(language, field);
    }
    return slot.id;
  }

 private:
  static TSFieldId lookup(const TSLanguage* language, std::string_view field) {
    return ts_language_field_id_for_name(language, field.data(), static_cast<uint32_t>(field.size()));
  }

  static constexpr size_t kSlots = 256, kMaxName = 38;
  struct Slot {
    const TSLanguage* language = nullptr;
    TSFieldId id = 0;
    uint8_t size = 0;
    char name[kMaxName];
  };
  std::array<Slot, kSlots> slots_{};
};

}  // namespace

std::optional<TSNode> field_of(TSNode node, std::string_view field) {
  thread_local FieldIds ids;
  const TSFieldId id = ids.of(ts_node_language(node), field);
  // A name the grammar lacks has id 0, which no child stands in.
  TSNode child = ts_node_child_by_field_id(node, id);
  if (ts_node_is_null(child)) return std::nullopt;
  return child;
}

bool is_one_of(std::string_view type, std::span<const std::string_view> types) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

std::vector<TSNode> named_children(TSNode node) {
  std::vector<TSNode> out;
  out.reserve(ts_node_named_child_count(node));
  Children children(node);
  while (children.next()) {
    if (ts_node_is_named(children.node())) out.push_back(children.node());
  }
  return out;
}

std::vector<TSNode> children_in_field(TSNode node, std::string_view field) {
  std::vector<TSNode> out;
  Children children(node);
  while (children.next()) {
    const char* name = ts_tree_cursor_current_field_name(children.cursor());
    if (name != nullptr && field == name) out.push_back(children.node());
  }
  return out;
}

}  // namespace tavolin::parsers::ts
