/*
 * Turns a term table and its length into a JSON record, and reads such records back from files
 * sharded by key. Writing sorts the terms and fills a text sized beforehand, or appends piece by
 * piece when a term needs escaping. Reading first tries a strict matcher for the writer's own
 * bytes and falls back to an event-driven JSON parse that accepts looser layouts. Keys are checked
 * as hex before a path or shard name is cut from them. A bad key, an absent file and an unusable
 * record all read as nothing.
 */
#include "token_corpus/disk_cache.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include <nlohmann/json.hpp>

#include "util/json_writer.hpp"
#include "util/utf8.hpp"

namespace tavolin::token_corpus {
namespace {

using Json = nlohmann::json;

// Reads a StoredDoc from the parser's events without building a document, so
// that a repeated "len" or "terms" key is seen.
class StoredDocReader : public nlohmann::json_sax<Json> {
 public:
  // Filled as events arrive, so after a failed parse it may hold part of a record;
  // parse_stored_doc takes it only once the parse has succeeded and complete() holds.
  StoredDoc doc;
  bool complete() const { return at_ == At::Done; }

  bool null() override { return scalar({}); }
  bool boolean(bool) override { return scalar({}); }
  bool number_integer(number_integer_t value) override {
    // A negative number becomes an empty Scalar, which is refused where a count is due but passes
    // inside a skipped field.
    return scalar(value >= 0 ? count(static_cast<uint64_t>(value)) : Scalar{});
  }
  bool number_unsigned(number_unsigned_t value) override { return scalar(count(value)); }
  bool number_float(number_float_t, const string_t&) override { return scalar({}); }
  // The pointer leads to the parser's own string and is used only during this call; scalar() moves
  // the text out when it is a term.
  bool string(string_t& value) override { return scalar({std::nullopt, &value}); }
  bool binary(binary_t&) override { return scalar({}); }
  bool start_object(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override;
  // Returning false makes sax_parse report failure through its result, so malformed bytes end as
  // an unusable record and not as an exception.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // The position in one of two accepted layouts: an object with "len" and "terms" in either order,
  // or the array [len,[["term",n],...]]. Both share the states from Terms to PairEnd. An event
  // that does not fit the current state returns false and ends the parse.
  enum class At : uint8_t {
    Top, ObjectKey, ObjectLen, ObjectTerms, Skipping, ArrayLen, ArrayTerms, ArrayEnd, Terms, PairText, PairCount,
    PairEnd, Done,
  };
  // Both members are empty for null, booleans, floats, binary values and counts out of range, so
  // those fail wherever a count or a term is expected.
  struct Scalar {
    std::optional<uint32_t> count;
    std::string* text = nullptr;
  };
  static Scalar count(uint64_t value) {
    return value <= UINT32_MAX ? Scalar{static_cast<uint32_t>(value), nullptr} : Scalar{};
  }

  bool take_field(bool& seen, At value_state);
  bool scalar(Scalar value);
  bool open(bool is_array);
  bool close();

  At at_ = At::Top;
  // Where to go when the term list closes: back to the object's fields, or to the end of the array
  // layout. open() sets it on entering the list.
  At after_terms_ = At::ObjectKey;
  // Containers open inside the value of an unknown field. For {"x":{"len":1}} it goes 0, 1, 0, and
  // the inner "len" is passed over because key() returns early while skipping.
  size_t skip_depth_ = 0;
  bool have_len_ = false;
  bool have_terms_ = false;
  std::string pair_text_;
};

bool StoredDocReader::key(string_t& name) {
  if (at_ == At::Skipping) return true;
  if (at_ != At::ObjectKey) return false;
  if (name == "len") return take_field(have_len_, At::ObjectLen);
  if (name == "terms") return take_field(have_terms_, At::ObjectTerms);
  at_ = At::Skipping;
  skip_depth_ = 0;
  return true;
}

// A field named twice makes the record unusable.
bool StoredDocReader::take_field(bool& seen, At value_state) {
  if (seen) return false;
  seen = true;
  at_ = value_state;
  return true;
}

bool StoredDocReader::scalar(Scalar value) {
  switch (at_) {
    case At::Skipping:
      // At depth 0 the scalar is the unknown field's whole value, so the next field may follow;
      // deeper down it is just one part of that value.
      if (skip_depth_ == 0) at_ = At::ObjectKey;
      return true;
    case At::ObjectLen:
    case At::ArrayLen:
      if (!value.count) return false;
      doc.len = *value.count;
      // The old state is still needed here to tell the layouts apart: the object goes on to its
      // next key, the array must go on to its terms.
      at_ = at_ == At::ObjectLen ? At::ObjectKey : At::ArrayTerms;
      return true;
    case At::PairText:
      if (value.text == nullptr) return false;
      pair_text_ = std::move(*value.text);
      at_ = At::PairCount;
      return true;
    case At::PairCount:
      if (!value.count) return false;
      doc.terms.emplace_back(std::move(pair_text_), *value.count);
      at_ = At::PairEnd;
      return true;
    default: return false;
  }
}

bool StoredDocReader::open(bool is_array) {
  switch (at_) {
    case At::Top: at_ = is_array ? At::ArrayLen : At::ObjectKey; return true;
    case At::Skipping: ++skip_depth_; return true;
    case At::ObjectTerms:
    case At::ArrayTerms:
      if (!is_array) return false;
      // Must be worked out before at_ is overwritten on the next line.
      after_terms_ = at_ == At::ObjectTerms ? At::ObjectKey : At::ArrayEnd;
      at_ = At::Terms;
      return true;
    case At::Terms:
      if (!is_array) return false;
      at_ = At::PairText;
      return true;
    default: return false;
  }
}

bool StoredDocReader::close() {
  switch (at_) {
    case At::Skipping:
      if (--skip_depth_ == 0) at_ = At::ObjectKey;
      return true;
    // The object may end only after both fields, so {"len":3} and {} are refused.
    case At::ObjectKey: at_ = At::Done; return have_len_ && have_terms_;
    case At::ArrayEnd: at_ = At::Done; return true;
    case At::Terms: at_ = after_terms_; return true;
    case At::PairEnd: at_ = At::Terms; return true;
    default: return false;
  }
}

// Three characters are the least that leave a file name after the two-character directory: "abc"
// gives ab/c. Allowing hex digits alone also keeps separators and dots out of the path.
bool is_hex_key(std::string_view key) {
  return key.size() >= 3 && std::all_of(key.begin(), key.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// The writer's own form, {"len":N,"terms":[["term",n],...]} with terms
// free of escapes.
class WrittenForm {
 public:
  // Holds a view, so the bytes must outlive the reader. Matching consumes rest_ as it goes and a
  // failed read() does not restore it, so one instance serves one attempt.
  explicit WrittenForm(std::string_view bytes) : rest_(bytes) {}

  std::optional<StoredView> read() {
    StoredView doc;
    std::optional<uint32_t> len;
    if (!literal(R"({"len":)") || !(len = count()) || !literal(R"(,"terms":[)")) return std::nullopt;
    doc.len = *len;
    // An empty list closes at once. Otherwise the loop wants a pair after each comma, so a
    // trailing comma is refused.
    if (!literal("]")) {
      do {
        std::optional<std::string_view> term;
        std::optional<uint32_t> n;
        if (!literal("[") || !(term = plain_string()) || !literal(",") || !(n = count()) || !literal("]"))
          return std::nullopt;
        doc.terms.emplace_back(*term, *n);
      } while (literal(","));
      if (!literal("]")) return std::nullopt;
    }
    // Even a final newline fails here and leaves the record to the general parser.
    if (!literal("}") || !rest_.empty()) return std::nullopt;
    return doc;
  }

 private:
  bool literal(std::string_view text) {
    if (!rest_.starts_with(text)) return false;
    rest_.remove_prefix(text.size());
    return true;
  }

  // Digits without a leading zero, within u32.
  std::optional<uint32_t> count() {
    size_t digits = 0;
    while (digits < rest_.size() && rest_[digits] >= '0' && rest_[digits] <= '9') ++digits;
    // Ten digits suffice for the largest u32 and cannot overflow the 64-bit sum; 4294967296 passes
    // this test and is refused by the range check below.
    if (digits == 0 || digits > 10 || (digits > 1 && rest_[0] == '0')) return std::nullopt;
    uint64_t value = 0;
    for (size_t i = 0; i < digits; ++i) value = value * 10 + static_cast<uint64_t>(rest_[i] - '0');
    if (value > UINT32_MAX) return std::nullopt;
    rest_.remove_prefix(digits);
    return static_cast<uint32_t>(value);
  }

  // The exact opposite of needs_escape, so terms the writer copies whole can be matched here. The
  // cast keeps bytes from 0x80 up from counting as negative and so as control characters.
  static bool is_plain(char c) { return static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\'; }

  // A string without escapes; one with bytes past ASCII must be UTF-8, as
  // the general parser wants.
  std::optional<std::string_view> plain_string() {
    if (!literal("\"")) return std::nullopt;
    size_t end = 0;
    bool ascii = true;
    for (; end < rest_.size() && is_plain(rest_[end]); ++end) ascii = ascii && static_cast<unsigned char>(rest_[end]) < 0x80;
    if (end == rest_.size() || rest_[end] != '"') return std::nullopt;
    const std::string_view text = rest_.substr(0, end);
    if (!ascii && !util::is_valid_utf8(text)) return std::nullopt;
    rest_.remove_prefix(end + 1);
    return text;
  }

  std::string_view rest_;
};

}  // namespace

std::optional<std::string> cache_file_path(const std::string& dir, std::string_view key) {
  if (!is_hex_key(key)) return std::nullopt;
  return dir + "/" + std::string(key.substr(0, 2)) + "/" + std::string(key.substr(2));
}

std::optional<StoredView> parse_written_form(std::string_view bytes) { return WrittenForm(bytes).read(); }

std::optional<StoredDoc> parse_stored_doc(std::string_view bytes) {
  // A miss here is not yet a failure: whitespace, escapes, reordered or extra fields and the array
  // layout are left to the slower parser below.
  if (std::optional<StoredView> written = parse_written_form(bytes)) {
    StoredDoc doc{written->len, {}};
    doc.terms.reserve(written->terms.size());
    for (const auto& [term, n] : written->terms) doc.terms.emplace_back(term, n);
    return doc;
  }
  StoredDocReader reader;
  if (!Json::sax_parse(bytes, &reader) || !reader.complete()) return std::nullopt;
  return std::move(reader.doc);
}

namespace {

// Zero has one digit. The result must agree with what std::to_chars writes, since the record's
// size is computed from it.
size_t decimal_digits(uint32_t n) {
  size_t digits = 1;
  for (; n >= 10; n /= 10) ++digits;
  return digits;
}

bool needs_escape(char c) { return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\'; }

// A plain loop: the library's search through a pointer to needs_escape was
// called out of line for every byte of every term a cold request stores.
bool has_escape(std::string_view term) {
  for (const char c : term) {
    if (needs_escape(c)) return true;
  }
  return false;
}

// A term as a JSON string; nearly every term is copied whole.
void append_term(std::string& out, std::string_view term) {
  if (has_escape(term)) {
    util::append_json_string(out, term);
    return;
  }
  out += '"';
  out += term;
  out += '"';
}

// A term with its count, and its first eight bytes as a big-endian number
// (zeros past its end): ordered by that number first, terms order as their
// bytes do, and most comparisons end there without a look at the bytes.
struct SortedTerm {
  uint64_t prefix;
  std::string_view term;
  uint32_t count;

  bool operator<(const SortedTerm& other) const {
    return prefix != other.prefix ? prefix < other.prefix : term < other.term;
  }
};

// "ab" gives 0x6162000000000000, below "abc" at 0x6162630000000000. Equal prefixes, as with terms
// that share their first eight bytes, are settled by the full comparison. The unsigned cast keeps
// bytes past ASCII above the ASCII ones.
uint64_t order_prefix(std::string_view term) {
  uint64_t prefix = 0;
  for (size_t i = 0; i < 8; ++i) prefix = prefix << 8 | (i < term.size() ? static_cast<unsigned char>(term[i]) : 0u);
  return prefix;
}

void append_decimal(std::string& out, uint32_t n) {
  // Room for 4294967295, the longest u32; to_chars adds no terminator, so the end pointer bounds
  // the append.
  char digits[10];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

// Copies without a bounds check and returns the position after the piece; the caller must have
// sized the text for it.
char* put(char* at, std::string_view piece) {
  std::memcpy(at, piece.data(), piece.size());
  return at + piece.size();
}

// The rare record with a term to escape, appended piece by piece.
std::string serialized_with_escapes(const std::vector<SortedTerm>& sorted, uint32_t len) {
  std::string out;
  out += R"({"len":)";
  append_decimal(out, len);
  out += R"(,"terms":[)";
  for (size_t i = 0; i < sorted.size(); ++i) {
    out += i == 0 ? "[" : ",[";
    append_term(out, sorted[i].term);
    out += ',';
    append_decimal(out, sorted[i].count);
    out += ']';
  }
  out += "]}";
  return out;
}

}  // namespace

// Written through a cursor into a text of its exact size: a cold request
// stores a record per candidate, and the general writer's bookkeeping per
// value showed, as did a capacity check per appended piece.
std::string serialize_stored_doc(const TermTable& terms, uint32_t len) {
  std::vector<SortedTerm> sorted;
  sorted.reserve(terms.size());
  for (const auto& [term, n] : terms) sorted.push_back({order_prefix(term), term, n});
  // Sorting keeps the record's bytes from depending on the order in which the table yields its
  // terms.
  std::sort(sorted.begin(), sorted.end());
  if (std::any_of(sorted.begin(), sorted.end(), [](const SortedTerm& entry) { return has_escape(entry.term); }))
    return serialized_with_escapes(sorted, len);
  // {"len":N,"terms":[ ... ]} around ["term",count] joined by commas.
  size_t size = 19 + decimal_digits(len) + (sorted.empty() ? 0 : sorted.size() - 1);
  // Five is the punctuation of one pair, two brackets, two quotes and a comma; 19 is the frame's.
  // With len 3, a:1 and b:2 the sum is 19+1+1+7+7 = 35, the length of
  // {"len":3,"terms":[["a",1],["b",2]]}.
  for (const SortedTerm& entry : sorted) size += entry.term.size() + 5 + decimal_digits(entry.count);
  std::string out(size, '\0');
  char* at = out.data();
  at = put(at, R"({"len":)");
  at = std::to_chars(at, at + 10, len).ptr;
  at = put(at, R"(,"terms":[)");
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0) *at++ = ',';
    at = put(at, "[\"");
    at = put(at, sorted[i].term);
    at = put(at, "\",");
    at = std::to_chars(at, at + 10, sorted[i].count).ptr;
    *at++ = ']';
  }
  put(at, "]}");
  return out;
}

std::optional<std::string> read_record_bytes(const resource::ShardDirs& shards, std::string_view key) {
  if (!is_hex_key(key)) return std::nullopt;
  // The same split as cache_file_path, as in write_record, so all three name one file for a key.
  return resource::read_shard_file(shards, key.substr(0, 2), key.substr(2));
}

std::optional<StoredDoc> read_record(const resource::ShardDirs& shards, std::string_view key) {
  std::optional<std::string> bytes = read_record_bytes(shards, key);
  if (!bytes) return std::nullopt;
  return parse_stored_doc(*bytes);
}

void write_record(const resource::ShardDirs& shards, std::string_view key, std::string_view record) {
  // A key that is not hex is dropped without a report, matching the reads, which find nothing for
  // it.
  if (!is_hex_key(key)) return;
  resource::write_shard_file(shards, key.substr(0, 2), key.substr(2), record);
}

}  // namespace tavolin::token_corpus
