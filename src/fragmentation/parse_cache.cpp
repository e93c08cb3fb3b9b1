#include "fragmentation/parse_cache.hpp"

#include <tree_sitter/api.h>

#include <charconv>
#include <cstring>
#include <system_error>
#include <vector>

#include "facts/kotlin/cache.hpp"
#include "facts/kotlin/record.hpp"
#include "git/blob_id.hpp"
#include "languages/registry.hpp"
#include "parsers/tree_sitter_strategy.hpp"
#include "resource/limits.hpp"
#include "resource/record_bytes.hpp"
#include "tokens/tokens.hpp"
#include "util/lazy.hpp"

namespace tavolin::fragmentation {
namespace {

using types::Fragment;
using resource::put_number;
using resource::put_text;
using resource::RecordCursor;

constexpr std::string_view kMagic = "TVPR";
constexpr std::string_view kRecordSuffix = ".parse";

enum FragmentFlags : uint8_t { HasSymbol = 1, OwnContent = 2 };

// Every grammar's name and the shape of its tables: a grammar built from
// other sources gives other trees.
const util::Lazy<std::string> GRAMMAR_FINGERPRINT([] {
  std::string out;
  for (const languages::GrammarRegistry::Entry& entry : languages::GRAMMAR_REGISTRY->entries()) {
    out += entry.language;
    for (uint32_t n : {ts_language_abi_version(entry.grammar), ts_language_symbol_count(entry.grammar),
                       ts_language_state_count(entry.grammar), ts_language_field_count(entry.grammar)}) {
      out += ':' + std::to_string(n);
    }
    out += ';';
  }
  return out;
});

// Where each line of a text starts; lines split at "\n" as the parsers split
// them, the piece after a final "\n" included.
std::vector<size_t> line_starts(std::string_view content) {
  std::vector<size_t> starts{0};
  for (size_t at = content.find('\n'); at != std::string_view::npos; at = content.find('\n', at + 1))
    starts.push_back(at + 1);
  return starts;
}

// Lines start..end of the text with one "\n" after the last unless it has
// one: the content of a fragment cut on whole lines. Nothing for lines the
// text does not have.
std::optional<std::string> lines_text(std::string_view content, const std::vector<size_t>& starts, uint32_t start,
                                      uint32_t end) {
  if (start < 1 || end < start || end > starts.size()) return std::nullopt;
  const size_t from = starts[start - 1];
  const size_t to = end < starts.size() ? starts[end] : content.size();
  std::string text(content.substr(from, to - from));
  if (!text.ends_with('\n')) text.push_back('\n');
  return text;
}

bool is_lines_text(std::string_view fragment_content, std::string_view content, const std::vector<size_t>& starts,
                   uint32_t start, uint32_t end) {
  if (start < 1 || end < start || end > starts.size()) return false;
  const size_t from = starts[start - 1];
  const size_t to = end < starts.size() ? starts[end] : content.size();
  const std::string_view lines = content.substr(from, to - from);
  if (lines.ends_with('\n')) return fragment_content == lines;
  return fragment_content.size() == lines.size() + 1 && fragment_content.starts_with(lines) &&
         fragment_content.back() == '\n';
}

void put_fragment(std::string& out, const Fragment& f, std::string_view content, const std::vector<size_t>& starts) {
  const bool own_content = !is_lines_text(f.content_view(), content, starts, f.id.start, f.id.end);
  uint8_t flags = 0;
  if (f.symbol) flags |= HasSymbol;
  if (own_content) flags |= OwnContent;
  out.push_back(static_cast<char>(f.kind));
  out.push_back(static_cast<char>(flags));
  put_number(out, f.id.start);
  put_number(out, f.id.end);
  put_number(out, f.token_count);
  if (f.symbol) put_text(out, *f.symbol);
  if (own_content) put_text(out, f.content_view());
  put_number(out, f.identifiers.size());
  for (std::string_view word : f.identifiers) put_text(out, word);
}

std::optional<Fragment> read_fragment(RecordCursor& in, const SharedText& path, std::string_view content,
                                      const std::vector<size_t>& starts) {
  const uint64_t kind = in.number();
  const uint64_t flags = in.number();
  const uint32_t start = in.number32();
  const uint32_t end = in.number32();
  const uint32_t token_count = in.number32();
  if (!in.ok() || kind > static_cast<uint64_t>(types::FragmentKind::EnumSignature) || flags > 3) return std::nullopt;
  Fragment f;
  f.kind = static_cast<types::FragmentKind>(kind);
  if ((flags & HasSymbol) != 0) f.symbol = std::string(in.text());
  if ((flags & OwnContent) != 0) {
    f.content = make_shared_text(in.text());
  } else if (std::optional<std::string> lines = lines_text(content, starts, start, end)) {
    f.content = std::make_shared<const std::string>(std::move(*lines));
  } else {
    return std::nullopt;
  }
  const uint64_t words = in.number();
  if (!in.ok() || words > content.size() + f.content->size()) return std::nullopt;
  std::vector<std::string_view> identifiers;
  identifiers.reserve(static_cast<size_t>(words));
  for (uint64_t i = 0; i < words && in.ok(); ++i) identifiers.push_back(in.text());
  if (!in.ok()) return std::nullopt;
  f.identifiers = types::IdentifierSet(std::span<const std::string_view>(identifiers));
  f.id = types::fragment_id(path, start, end);
  f.token_count = token_count;
  return f;
}

using parsers::tree_sitter_strategy::ParseOutcome;

// None as 0, else the outcome's kind plus one, the language and the lines.
void put_health(std::string& out, const std::optional<RecordedHealth>& health) {
  if (!health) {
    put_number(out, 0);
    return;
  }
  put_number(out, static_cast<uint64_t>(health->outcome.kind) + 1);
  put_text(out, health->language);
  put_number(out, health->outcome.lines.size());
  for (uint32_t line : health->outcome.lines) put_number(out, line);
}

// False when the bytes are not a health field.
bool read_health(RecordCursor& in, std::optional<RecordedHealth>& health) {
  const uint64_t kind = in.number();
  if (!in.ok() || kind > static_cast<uint64_t>(ParseOutcome::Kind::NoGrammar) + 1) return false;
  if (kind == 0) return true;
  RecordedHealth read;
  read.outcome.kind = static_cast<ParseOutcome::Kind>(kind - 1);
  read.language = std::string(in.text());
  const uint64_t lines = in.number();
  if (!in.ok() || lines > parsers::tree_sitter_strategy::kMaxErrorLines) return false;
  for (uint64_t i = 0; i < lines; ++i) read.outcome.lines.push_back(in.number32());
  if (!in.ok()) return false;
  health = std::move(read);
  return true;
}

// None as 0, else 1 and the facts' bytes as a text: encoded in place at the
// end, their size then put in front of them.
void put_kotlin(std::string& out, const facts::kotlin::KotlinFacts* kotlin) {
  put_number(out, kotlin != nullptr ? 1 : 0);
  if (kotlin == nullptr) return;
  const size_t at = out.size();
  facts::kotlin::encode_kotlin_facts(out, *kotlin);
  std::string size;
  put_number(size, out.size() - at);
  out.insert(at, size);
}

// False when the bytes are not a facts field.
bool read_kotlin(RecordCursor& in, facts::kotlin::SharedKotlinFacts& kotlin) {
  const uint64_t present = in.number();
  if (!in.ok() || present > 1) return false;
  if (present == 0) return true;
  std::optional<facts::kotlin::KotlinFacts> read = facts::kotlin::decode_kotlin_facts(in.text());
  if (!in.ok() || !read) return false;
  kotlin = std::make_shared<const facts::kotlin::KotlinFacts>(std::move(*read));
  return true;
}

// What the parse of the file left in the process caches: its health, and
// its Kotlin facts.
struct LeftByParse {
  std::optional<RecordedHealth> health;
  facts::kotlin::SharedKotlinFacts kotlin;
};

LeftByParse left_by_parse(const LoadedFile& file) {
  namespace ts = parsers::tree_sitter_strategy;
  const std::optional<std::string_view> language = ts::parse_language(file.path, file.content);
  if (!language) return {};
  LeftByParse left;
  if (std::optional<ParseOutcome> outcome = ts::remembered_outcome(*language, file.content))
    left.health = RecordedHealth{std::string(*language), std::move(*outcome)};
  if (*language == "kotlin") left.kotlin = facts::kotlin::cached_facts(file.content);
  return left;
}

// The record's file: the shard and name of the key's digest.
struct RecordName {
  std::string shard;
  std::string name;
};

RecordName record_name(std::string_view key) {
  const std::string digest = git::blob_object_id(key);
  return {digest.substr(0, 2), digest.substr(2) + std::string(kRecordSuffix)};
}

}  // namespace

std::unique_ptr<ParseCache> ParseCache::open(const ParseRequest& request) {
  if (request.strategies.data() != parsers::STRATEGIES.data() ||
      request.strategies.size() != parsers::STRATEGIES.size())
    return nullptr;
  std::optional<std::string> dir = resource::open_cache_dir(resource::kMinLengthSettings.term_min_len);
  if (!dir) return nullptr;
  return std::make_unique<ParseCache>(std::move(*dir));
}

std::optional<ParsedFile> ParseCache::find(const std::string& key, const LoadedFile& file) const {
  const RecordName name = record_name(key);
  std::optional<std::string> bytes = resource::read_shard_file(shards_, name.shard, name.name);
  if (!bytes) return std::nullopt;
  std::optional<RecordedHealth> health;
  facts::kotlin::SharedKotlinFacts kotlin;
  std::optional<ParsedFile> parsed =
      decode_parse_record(*bytes, key, make_shared_text(file.path), file.content, &health, &kotlin);
  if (!parsed) return std::nullopt;
  // Later stages ask for the health and the facts of this text, as after a parse.
  if (health) parsers::tree_sitter_strategy::remember_parse_outcome(health->language, file.content, health->outcome);
  if (kotlin) facts::kotlin::remember_facts(file.content, std::move(kotlin));
  return parsed;
}

void ParseCache::store(const std::string& key, const LoadedFile& file, ParsedFile& parsed) {
  // A record gives every fragment the file's own path and a content.
  for (const Fragment& f : parsed.fragments) {
    if (!f.content || f.id.path_view() != file.path) return;
  }
  // Counted here once, so that no later request counts them again.
  for (Fragment& f : parsed.fragments) {
    if (f.token_count == 0) f.token_count = tokens::fragment_token_cost(f.content_view());
  }
  RecordName name = record_name(key);
  const LeftByParse left = left_by_parse(file);
  Pending record{std::move(name.shard), std::move(name.name),
                 encode_parse_record(key, parsed, file.content, left.health, left.kotlin.get())};
  std::unique_lock lock(mutex_);
  stored_ = true;
  if (!writer_.joinable()) {
    try {
      writer_ = std::thread([this] { write_all(); });
    } catch (const std::system_error&) {
      // No thread to spare: this job writes its own record.
      lock.unlock();
      resource::write_shard_file(shards_, record.shard, record.name, record.bytes);
      return;
    }
  }
  pending_.push_back(std::move(record));
  ready_.notify_one();
}

void ParseCache::write_all() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ready_.wait(lock, [&] { return closed_ || !pending_.empty(); });
    if (pending_.empty()) return;
    Pending record = std::move(pending_.front());
    pending_.pop_front();
    const bool dropping = closed_ && stop_ && stop_();
    lock.unlock();
    if (!dropping) resource::write_shard_file(shards_, record.shard, record.name, record.bytes);
    lock.lock();
  }
}

void ParseCache::finish(const resource::SweepStop& stop) {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    stop_ = stop;
  }
  ready_.notify_one();
  if (writer_.joinable()) writer_.join();
  if (stored_ && !(stop && stop())) resource::evict(shards_.dir(), resource::cache_bound(), stop);
}

// A call that ends without finish (an exception on its way up) drops what
// is not written yet: a later request makes those records again.
ParseCache::~ParseCache() {
  if (!writer_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    stop_ = [] { return true; };
  }
  ready_.notify_one();
  writer_.join();
}

std::string parse_key(const LoadedFile& file, const ParseRequest& request) {
  const resource::ParseLimits& limits = resource::ParseLimits::get();
  std::string key = "parse v" + std::to_string(kParseRecordVersion);
  key += '\0';
  key += *GRAMMAR_FINGERPRINT;
  key += '\0';
  key += git::blob_object_id(file.content);
  key += '\0';
  key += request.root;
  key += '\0';
  key += file.path;
  key += '\0';
  key += request.must_parse ? "must" : "may";
  // The costs are scaled by the safety factor, as its shortest round-trip text.
  char factor[32];
  key += std::string_view(factor, std::to_chars(factor, factor + sizeof factor, tokens::safety_factor()).ptr - factor);
  for (uint64_t n : {limits.max_fragments, limits.fixed_counts[0], limits.fixed_counts[1]}) key += ',' + std::to_string(n);
  // The cap keeps the fragments a hunk touches: the file's own hunks decide.
  for (const git::DiffHunk& hunk : request.hunks) {
    if (!hunk.path || *hunk.path != file.path) continue;
    for (uint32_t n : {hunk.new_start, hunk.new_count, hunk.old_start, hunk.old_count}) key += ' ' + std::to_string(n);
    key += ';';
  }
  return key;
}

std::string encode_parse_record(std::string_view key, const ParsedFile& parsed, std::string_view content,
                                const std::optional<RecordedHealth>& health,
                                const facts::kotlin::KotlinFacts* kotlin) {
  const std::vector<size_t> starts = line_starts(content);
  std::string out(kMagic);
  put_number(out, kParseRecordVersion);
  put_text(out, key);
  out.push_back(parsed.capped ? '\1' : '\0');
  put_health(out, health);
  put_kotlin(out, kotlin);
  put_number(out, parsed.fragments.size());
  for (const Fragment& f : parsed.fragments) put_fragment(out, f, content, starts);
  return out;
}

std::optional<ParsedFile> decode_parse_record(std::string_view bytes, std::string_view key, const SharedText& path,
                                              std::string_view content, std::optional<RecordedHealth>* health,
                                              facts::kotlin::SharedKotlinFacts* kotlin) {
  RecordCursor in(bytes);
  if (!in.literal(kMagic) || in.number() != kParseRecordVersion || in.text() != key) return std::nullopt;
  const uint64_t capped = in.number();
  std::optional<RecordedHealth> read_health_field;
  facts::kotlin::SharedKotlinFacts read_kotlin_field;
  if (!read_health(in, read_health_field) || !read_kotlin(in, read_kotlin_field)) return std::nullopt;
  const uint64_t count = in.number();
  // Every fragment takes at least four bytes of the record.
  if (!in.ok() || capped > 1 || count > bytes.size() / 4) return std::nullopt;
  const std::vector<size_t> starts = line_starts(content);
  ParsedFile parsed;
  parsed.capped = capped == 1;
  parsed.fragments.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    std::optional<Fragment> f = read_fragment(in, path, content, starts);
    if (!f) return std::nullopt;
    parsed.fragments.push_back(std::move(*f));
  }
  if (!in.at_end()) return std::nullopt;
  if (health != nullptr) *health = std::move(read_health_field);
  if (kotlin != nullptr) *kotlin = std::move(read_kotlin_field);
  return parsed;
}

}  // namespace tavolin::fragmentation
