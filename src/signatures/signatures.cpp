#include "signatures/signatures.hpp"

#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "resource/limits.hpp"
#include "resource/run_budget.hpp"
#include "util/lines.hpp"
#include "util/text.hpp"

namespace tavolin::signatures {
namespace {

using types::FragmentKind;

constexpr size_t kDefinitionsPerTask = 256;

std::optional<FragmentKind> signature_kind(FragmentKind kind) {
  switch (kind) {
    case FragmentKind::Function:
    case FragmentKind::Variable: return FragmentKind::FunctionSignature;
    case FragmentKind::Class: return FragmentKind::ClassSignature;
    case FragmentKind::Struct: return FragmentKind::StructSignature;
    case FragmentKind::Interface: return FragmentKind::InterfaceSignature;
    case FragmentKind::Enum: return FragmentKind::EnumSignature;
    default: return std::nullopt;
  }
}

struct BracketCounts {
  int open_parens = 0;
  int close_parens = 0;
  int open_braces = 0;
  int close_braces = 0;
};

// Parentheses and braces outside quoted runs. A quoted run ends at the next
// unescaped same quote or at the end of the line; in Rust a single quote marks
// a lifetime or a character and opens nothing.
BracketCounts count_brackets(std::string_view line, bool single_quote_quotes) {
  BracketCounts counts;
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quote != 0) {
      if (c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    switch (c) {
      case '"':
      case '`': quote = c; break;
      case '\'': if (single_quote_quotes) quote = c; break;
      case '(': ++counts.open_parens; break;
      case ')': ++counts.close_parens; break;
      case '{': ++counts.open_braces; break;
      case '}': ++counts.close_braces; break;
      default: break;
    }
  }
  return counts;
}

bool is_attribute_line(std::string_view line) {
  std::string_view rest = util::trim_white_start(line);
  return rest.starts_with('@') || rest.starts_with("#[");
}

// The number of leading decorator or attribute lines (with their continuation
// lines while a parenthesis they opened is still open); 0 when every line is one.
size_t header_start(std::span<const std::string_view> lines, bool single_quote_quotes) {
  int balance = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!is_attribute_line(lines[i]) && balance < 1) return i;
    BracketCounts counts = count_brackets(lines[i], single_quote_quotes);
    balance += counts.open_parens - counts.close_parens;
  }
  return 0;
}

// How many lines from `start` the header takes: up to the line that closes the
// parameter list, or that opens the body once no parenthesis is left open.
size_t header_length(std::span<const std::string_view> lines, size_t start, bool single_quote_quotes) {
  int balance = 0;
  bool paren_seen = false;
  for (size_t i = start; i < lines.size(); ++i) {
    BracketCounts counts = count_brackets(lines[i], single_quote_quotes);
    balance += counts.open_parens - counts.close_parens;
    size_t taken = i - start + 1;
    if (counts.open_parens > 0) {
      if (balance <= 0) return taken;
      paren_seen = true;
    } else if (balance <= 0 && (counts.open_braces > counts.close_braces || paren_seen)) {
      return taken;
    }
  }
  return std::min<size_t>(2, lines.size() - start);
}

std::string join(std::span<const std::string_view> lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

std::optional<types::Fragment> signature_of(const types::Fragment& definition) {
  std::optional<FragmentKind> kind = signature_kind(definition.kind);
  if (!kind) return std::nullopt;
  uint64_t span = uint64_t{definition.id.end} - definition.id.start + 1;
  if (span < resource::kFixedStageSettings.signature_min_lines) return std::nullopt;
  std::vector<std::string_view> lines = util::split_lines(definition.content_view());
  if (lines.empty()) return std::nullopt;
  bool single_quote_quotes = !definition.id.path_view().ends_with(".rs");
  size_t start = header_start(lines, single_quote_quotes);
  size_t taken = std::max<size_t>(start + header_length(lines, start, single_quote_quotes), 1);
  std::span<const std::string_view> header(lines.data(), std::min(taken, lines.size()));

  types::Fragment signature;
  signature.symbol = definition.symbol;
  signature.id = types::fragment_id(definition.id.path, definition.id.start,
                                    static_cast<uint32_t>(definition.id.start + taken - 1));
  signature.content = std::make_shared<const std::string>(join(header));
  signature.identifiers = definition.identifiers;
  signature.kind = *kind;
  return signature;
}

// Where each block's signatures start in the joined list.
std::vector<size_t> block_starts(const std::vector<std::vector<types::Fragment>>& blocks) {
  std::vector<size_t> starts(blocks.size() + 1, 0);
  for (size_t b = 0; b < blocks.size(); ++b) starts[b + 1] = starts[b] + blocks[b].size();
  return starts;
}

// Which signatures of the joined list repeat an id that came earlier in it.
// Their hashes are sorted with their places, so only the signatures of one
// hash are compared, in list order: tens of thousands of ids put in one set
// on one thread held up the stage.
std::vector<char> repeated_ids(const std::vector<const types::Fragment*>& joined) {
  std::vector<std::pair<uint64_t, size_t>> keys(joined.size());
  tbb::parallel_for(size_t{0}, joined.size(), [&](size_t i) { keys[i] = {joined[i]->id.hash, i}; });
  tbb::parallel_sort(keys.begin(), keys.end());
  std::vector<char> repeated(joined.size(), 0);
  for (size_t run = 0; run < keys.size();) {
    size_t end = run + 1;
    while (end < keys.size() && keys[end].first == keys[run].first) ++end;
    if (end - run > 1) {
      types::FragmentIdSet ids;
      for (size_t k = run; k < end; ++k) repeated[keys[k].second] = !ids.insert(joined[keys[k].second]->id).second;
    }
    run = end;
  }
  return repeated;
}

// The blocks' signatures joined in order, the first of each id kept; moved
// into place over the pool.
std::vector<types::Fragment> first_of_each_id(std::vector<std::vector<types::Fragment>>& blocks) {
  const std::vector<size_t> starts = block_starts(blocks);
  std::vector<const types::Fragment*> joined(starts.back());
  tbb::parallel_for(size_t{0}, blocks.size(), [&](size_t b) {
    for (size_t i = 0; i < blocks[b].size(); ++i) joined[starts[b] + i] = &blocks[b][i];
  });
  const std::vector<char> repeated = repeated_ids(joined);
  std::vector<size_t> kept_starts(blocks.size() + 1, 0);
  for (size_t b = 0; b < blocks.size(); ++b) {
    size_t kept = 0;
    for (size_t i = starts[b]; i < starts[b + 1]; ++i) kept += !repeated[i];
    kept_starts[b + 1] = kept_starts[b] + kept;
  }
  std::vector<types::Fragment> out(kept_starts.back());
  tbb::parallel_for(size_t{0}, blocks.size(), [&](size_t b) {
    size_t at = kept_starts[b];
    for (size_t i = 0; i < blocks[b].size(); ++i) {
      if (!repeated[starts[b] + i]) out[at++] = std::move(blocks[b][i]);
    }
    std::vector<types::Fragment>().swap(blocks[b]);
  });
  return out;
}

}  // namespace

std::vector<types::Fragment> extract_signatures(std::span<const types::Fragment> fragments) {
  // Cut over the pool in blocks, then kept in definition order: hundreds of
  // thousands of definitions on one thread held up the stage.
  // A stopped run keeps the blocks cut before the stop.
  const resource::BudgetHandle budget = resource::current_budget();
  std::vector<std::vector<types::Fragment>> blocks((fragments.size() + kDefinitionsPerTask - 1) / kDefinitionsPerTask);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, blocks.size(), [&](size_t block) {
      if (budget && !budget->check()) return;
      const size_t end = std::min(fragments.size(), (block + 1) * kDefinitionsPerTask);
      for (size_t i = block * kDefinitionsPerTask; i < end; ++i) {
        if (std::optional<types::Fragment> signature = signature_of(fragments[i]))
          blocks[block].push_back(std::move(*signature));
      }
    });
  });
  return tbb::this_task_arena::isolate([&] { return first_of_each_id(blocks); });
}

}  // namespace tavolin::signatures
