/*
 * Writes KotlinFacts as one flat run of bytes and reads it back. The record holds no field names,
 * so each put function and its read partner must handle the same fields in the same order, and a
 * change to one needs the same change in the other. Reads do not report failure one by one: Reader
 * remembers an out-of-range value, list loops stop early, and decode_kotlin_facts decides once at
 * the end whether to keep the result.
 */
#include "facts/kotlin/record.hpp"

#include <algorithm>
#include <array>

#include "resource/record_bytes.hpp"

namespace tavolin::facts::kotlin {
namespace {

using resource::put_number;
using resource::put_text;

// Every kind a declaration can have; a record names one by its place here.
constexpr std::array<std::string_view, 8> kDeclarationKinds = {"class", "interface", "object",   "companion",
                                                               "typealias", "fun",    "property", "constructor"};

// Bits of one stored number from 0 to 7: an inner override is 1 + 4 = 5.
enum DeclarationFlags : uint8_t { IsOverride = 1, IsAbstract = 2, IsInner = 4 };

// The record cursor, with the reads of this record's shapes: a flag is 0 or
// 1, a count is no more than the bytes left (every element takes one).
class Reader {
 public:
  explicit Reader(std::string_view bytes) : in_(bytes) {}
  // Two things can fail: the cursor itself, and a number that was read but is out of range here.
  bool ok() const { return in_.ok() && !bad_; }
  bool at_end() const { return in_.at_end() && !bad_; }
  uint64_t number() { return in_.number(); }
  uint32_t number32() { return in_.number32(); }
  std::string text() { return std::string(in_.text()); }
  // A stored 2 fails the read and comes back as false.
  bool flag() { return small(1) == 1; }
  // A number no larger than `most`.
  uint64_t small(uint64_t most) {
    const uint64_t n = in_.number();
    if (n > most) bad_ = true;
    // Once bad_ is set it stays set and every later flag, count or enum reads as 0, so optionals
    // come back absent and lists empty.
    return bad_ ? 0 : n;
  }
  // The bound is taken before the count is read, so it includes the count's own bytes: with 12
  // left, 13 is refused. This limits what read_list reserves for a damaged record.
  uint64_t count() { return small(in_.left()); }

 private:
  resource::RecordCursor in_;
  bool bad_ = false;
};

// The leading flag keeps an absent text apart from an empty one.
void put_optional(std::string& out, const std::optional<std::string>& text) {
  put_number(out, text ? 1 : 0);
  if (text) put_text(out, *text);
}

std::optional<std::string> read_optional(Reader& in) {
  if (!in.flag()) return std::nullopt;
  return in.text();
}

void put_texts(std::string& out, const std::vector<std::string>& texts) {
  put_number(out, texts.size());
  for (const std::string& text : texts) put_text(out, text);
}

std::vector<std::string> read_texts(Reader& in) {
  std::vector<std::string> texts;
  const uint64_t count = in.count();
  // Stops at the first failure; the partial list is returned, and the final check in
  // decode_kotlin_facts rejects it.
  for (uint64_t i = 0; i < count && in.ok(); ++i) texts.push_back(in.text());
  return texts;
}

void put_call(std::string& out, const std::optional<KotlinInitCall>& call) {
  put_number(out, call ? 1 : 0);
  if (!call) return;
  put_text(out, call->name);
  put_optional(out, call->receiver);
}

// The receiver has a flag of its own, so `Foo()` is stored as 1, "Foo", 0.
std::optional<KotlinInitCall> read_call(Reader& in) {
  if (!in.flag()) return std::nullopt;
  KotlinInitCall call;
  call.name = in.text();
  call.receiver = read_optional(in);
  return call;
}

void put_optional_number(std::string& out, const std::optional<uint32_t>& n) {
  put_number(out, n ? 1 : 0);
  if (n) put_number(out, *n);
}

std::optional<uint32_t> read_optional_number(Reader& in) {
  if (!in.flag()) return std::nullopt;
  return in.number32();
}

// Each list of the record: its size, then its elements.
template <class T, class Put>
void put_list(std::string& out, const std::vector<T>& items, Put put) {
  put_number(out, items.size());
  for (const T& item : items) put(out, item);
}

// T appears only in the result, so callers must name it; the type of the read function is deduced.
template <class T, class Read>
std::vector<T> read_list(Reader& in, Read read) {
  std::vector<T> items;
  const uint64_t count = in.count();
  items.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count && in.ok(); ++i) items.push_back(read(in));
  return items;
}

void put_import(std::string& out, const KotlinImport& i) {
  put_text(out, i.path);
  put_optional(out, i.alias);
  put_number(out, i.line);
  put_number(out, i.wildcard ? 1 : 0);
}

KotlinImport read_import(Reader& in) {
  KotlinImport i;
  i.path = in.text();
  i.alias = read_optional(in);
  i.line = in.number32();
  i.wildcard = in.flag();
  return i;
}

void put_declaration(std::string& out, const KotlinDeclaration& d) {
  put_text(out, d.name);
  // The kind is stored as its place in the table, so "fun" is 5, and reordering the table would
  // change what existing records mean. A kind not found there is written as 8, one past the last
  // place, which read_declaration refuses.
  const auto kind = std::find(kDeclarationKinds.begin(), kDeclarationKinds.end(), d.kind);
  put_number(out, static_cast<uint64_t>(kind - kDeclarationKinds.begin()));
  put_texts(out, d.owners);
  // The order in the braces is the order in the record; the loop in read_declaration must list the
  // same fields alike.
  for (const std::optional<std::string>* text : {&d.receiver, &d.type_name}) put_optional(out, *text);
  put_call(out, d.initializer);
  put_texts(out, d.annotations);
  put_text(out, d.signature);
  for (const std::optional<uint32_t>* n : {&d.required_params, &d.param_count}) put_optional_number(out, *n);
  for (uint64_t n : {d.start_byte, d.end_byte, d.signature_start, d.signature_end}) put_number(out, n);
  put_number(out, d.start_line);
  put_number(out, d.end_line);
  // The enum's numeric value is what gets stored, so renumbering the enumerators changes the
  // meaning of records already written.
  put_number(out, static_cast<uint64_t>(d.visibility));
  put_number(out, static_cast<uint64_t>(d.effective_visibility));
  put_number(out, (d.is_override ? IsOverride : 0) | (d.is_abstract ? IsAbstract : 0) | (d.is_inner ? IsInner : 0));
}

KotlinVisibility read_visibility(Reader& in) {
  // Unspecified has the highest value, 4, and so serves as the bound; an enumerator added above it
  // would be refused until the bound moves.
  return static_cast<KotlinVisibility>(in.small(static_cast<uint64_t>(KotlinVisibility::Unspecified)));
}

// The kind becomes a view into the static table and the texts are copied into strings, so the
// result does not depend on the record's bytes staying alive.
KotlinDeclaration read_declaration(Reader& in) {
  KotlinDeclaration d;
  d.name = in.text();
  // A kind past the table fails the read and gives the first.
  d.kind = kDeclarationKinds[in.small(kDeclarationKinds.size() - 1)];
  d.owners = read_texts(in);
  for (std::optional<std::string>* text : {&d.receiver, &d.type_name}) *text = read_optional(in);
  d.initializer = read_call(in);
  d.annotations = read_texts(in);
  d.signature = in.text();
  for (std::optional<uint32_t>* n : {&d.required_params, &d.param_count}) *n = read_optional_number(in);
  for (uint64_t* n : {&d.start_byte, &d.end_byte, &d.signature_start, &d.signature_end}) *n = in.number();
  d.start_line = in.number32();
  d.end_line = in.number32();
  d.visibility = read_visibility(in);
  d.effective_visibility = read_visibility(in);
  // The three bits together make 7, so a number with any higher bit fails the read.
  const uint64_t flags = in.small(IsOverride | IsAbstract | IsInner);
  d.is_override = (flags & IsOverride) != 0;
  d.is_abstract = (flags & IsAbstract) != 0;
  d.is_inner = (flags & IsInner) != 0;
  return d;
}

void put_type(std::string& out, const KotlinTypeInfo& t) {
  put_text(out, t.name);
  put_texts(out, t.supertypes);
}

KotlinTypeInfo read_type(Reader& in) {
  KotlinTypeInfo t;
  t.name = in.text();
  t.supertypes = read_texts(in);
  return t;
}

void put_reference(std::string& out, const KotlinReference& r) {
  put_number(out, static_cast<uint64_t>(r.receiver.kind));
  put_text(out, r.receiver.text);
  put_texts(out, r.receiver.path);
  put_text(out, r.name);
  put_number(out, r.start_byte);
  put_number(out, r.line);
  put_number(out, static_cast<uint64_t>(r.kind));
}

KotlinReference read_reference(Reader& in) {
  KotlinReference r;
  // None, 5, is the highest receiver kind, as CallableReference, 3, is the highest reference kind
  // below; both bound the cast to values the enums have.
  r.receiver.kind = static_cast<KotlinReceiverKind>(in.small(static_cast<uint64_t>(KotlinReceiverKind::None)));
  r.receiver.text = in.text();
  r.receiver.path = read_texts(in);
  r.name = in.text();
  r.start_byte = in.number();
  r.line = in.number32();
  r.kind = static_cast<KotlinReferenceKind>(in.small(static_cast<uint64_t>(KotlinReferenceKind::CallableReference)));
  return r;
}

void put_local(std::string& out, const KotlinLocal& l) {
  put_text(out, l.name);
  put_optional(out, l.type_name);
  put_call(out, l.initializer);
  for (uint64_t n : {l.visible_from, l.scope_start, l.scope_end}) put_number(out, n);
}

KotlinLocal read_local(Reader& in) {
  KotlinLocal l;
  l.name = in.text();
  l.type_name = read_optional(in);
  l.initializer = read_call(in);
  for (uint64_t* n : {&l.visible_from, &l.scope_start, &l.scope_end}) *n = in.number();
  return l;
}

void put_range(std::string& out, const std::pair<uint64_t, uint64_t>& range) {
  put_number(out, range.first);
  put_number(out, range.second);
}

std::pair<uint64_t, uint64_t> read_range(Reader& in) {
  // Read into a variable first, so the start plainly leaves the cursor before the end.
  const uint64_t first = in.number();
  return {first, in.number()};
}

}  // namespace

// The order of these calls is the layout of the record, and decode_kotlin_facts repeats it line by
// line. The text is not cleared here first.
void encode_kotlin_facts(std::string& out, const KotlinFacts& facts) {
  put_optional(out, facts.package);
  put_list(out, facts.imports, put_import);
  put_list(out, facts.declarations, put_declaration);
  put_list(out, facts.types, put_type);
  put_list(out, facts.references, put_reference);
  put_list(out, facts.locals, put_local);
  put_list(out, facts.literal_ranges, put_range);
  put_list(out, facts.suspect_lines, [](std::string& to, uint32_t line) { put_number(to, line); });
}

std::optional<KotlinFacts> decode_kotlin_facts(std::string_view bytes) {
  Reader in(bytes);
  KotlinFacts facts;
  facts.package = read_optional(in);
  facts.imports = read_list<KotlinImport>(in, read_import);
  facts.declarations = read_list<KotlinDeclaration>(in, read_declaration);
  facts.types = read_list<KotlinTypeInfo>(in, read_type);
  facts.references = read_list<KotlinReference>(in, read_reference);
  facts.locals = read_list<KotlinLocal>(in, read_local);
  facts.literal_ranges = read_list<std::pair<uint64_t, uint64_t>>(in, read_range);
  facts.suspect_lines = read_list<uint32_t>(in, [](Reader& from) { return from.number32(); });
  // The one check of the whole read: an out-of-range value anywhere, or bytes left over after the
  // last list, discards everything, so callers never get partly read facts.
  if (!in.at_end()) return std::nullopt;
  return facts;
}

}  // namespace tavolin::facts::kotlin
