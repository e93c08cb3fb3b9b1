/*
 * Turns a LocateDocument into compact JSON and measures its cost in tokens. The written text and
 * the estimate both come from document_text, so they share one member order and one set of rules
 * for leaving members out; only the overflow and redactions parts differ by form. The section
 * helpers each write a key and then its value into the same output string, with a fresh MapWriter
 * for every nested object. Items go through write_item both inside the document and when priced
 * alone.
 */
#include "locate/document.hpp"

#include "tokens/tokens.hpp"
#include "util/json_writer.hpp"

namespace tavolin::locate {
namespace {

// The text form, or the estimate's form: no "overflow", its place taken by the last member.
enum class Form { Text, Estimate };

// Leaves the member out for zero, so a reader must take a missing count as 0.
void nonzero_u64(MapWriter& map, std::string_view key, uint64_t value) {
  if (value != 0) json_entry_u64(map, key, value);
}

void nonempty_str_list(MapWriter& map, std::string_view key, const std::vector<std::string>& values) {
  if (!values.empty()) json_entry_str_list(map, key, values);
}

void nonempty_reasons(MapWriter& map, std::string_view key, const std::vector<resource::LimitReason>& reasons) {
  if (!reasons.empty()) write_limit_reasons(map, key, reasons);
}

// "type" comes first and decides which other members follow. There is no default case: a new type
// without a case of its own would be written as an empty object.
void write_reason(const LocateReason& reason, std::string& out) {
  using Type = LocateReason::Type;
  json_object(out, [&](MapWriter& map) {
    switch (reason.type) {
      case Type::Changed: json_entry_str(map, "type", "changed"); break;
      case Type::Edge:
        json_entry_str(map, "type", "edge");
        json_entry_str(map, "category", reason.edge.category);
        json_entry_str(map, "from", reason.edge.from);
        json_entry_f64(map, "mass", reason.edge.mass);
        break;
      case Type::Proximity:
        json_entry_str(map, "type", "proximity");
        json_entry_u64(map, "seed_hops", reason.seed_hops);
        break;
      case Type::PostPass: json_entry_str(map, "type", "post_pass"); break;
    }
  });
}

// Writes the key even for an empty list, so the caller does the emptiness check. The first of each
// pair becomes "from", the second "to".
void write_renames(MapWriter& map, const std::vector<std::pair<std::string, std::string>>& renames) {
  write_key(map, "renamed_files");
  json_array(map.out, renames, [&](const std::pair<std::string, std::string>& pair) {
    json_object(map.out, [&](MapWriter& inner) {
      json_entry_str(inner, "from", pair.first);
      json_entry_str(inner, "to", pair.second);
    });
  });
}

// All four counts are written even when zero, unlike the optional counts in the header and the
// coverage.
void write_summary(MapWriter& map, const LocateSummary& summary) {
  write_key(map, "summary");
  json_object(map.out, [&](MapWriter& inner) {
    json_entry_u64(inner, "files", summary.files);
    json_entry_u64(inner, "changed", summary.changed);
    json_entry_u64(inner, "context", summary.context);
    json_entry_u64(inner, "tests", summary.tests);
  });
}

void write_limited_files(MapWriter& map, const std::vector<resource::LimitedFile>& files) {
  write_key(map, "limited_files");
  json_array(map.out, files, [&](const resource::LimitedFile& file) {
    json_object(map.out, [&](MapWriter& inner) {
      json_entry_str(inner, "path", file.first);
      write_key(inner, "reason");
      resource::as_str(file.second, inner.out);
    });
  });
}

void write_coverage(MapWriter& map, const LocateCoverage& c) {
  write_key(map, "coverage");
  json_object(map.out, [&](MapWriter& inner) {
    nonempty_str_list(inner, "unparsed_files", c.unparsed_files);
    nonempty_str_list(inner, "zero_edge_files", c.zero_edge_files);
    if (c.ppr_truncated) json_entry_bool(inner, "ppr_truncated", true);
    nonzero_u64(inner, "next_up", c.next_up);
    nonempty_reasons(inner, "limit_reasons", c.limit_reasons);
    nonempty_reasons(inner, "capped", c.capped);
    if (!c.limited_files.empty()) write_limited_files(inner, c.limited_files);
    nonempty_str_list(inner, "unrepresented_changed_files", c.unrepresented_changed_files);
    nonempty_str_list(inner, "no_fragment_changed_files", c.no_fragment_changed_files);
    json_entry_f64(inner, "confidence", c.confidence);
  });
}

// The tests are on presence, not content: an input that is set but empty is written as "", and an
// unset one has no member. working_tree is always written.
void write_input(MapWriter& map, const effective_config::ProvenanceInput& input) {
  write_key(map, "input");
  json_object(map.out, [&](MapWriter& inner) {
    if (input.diff_range) json_entry_str(inner, "diff_range", *input.diff_range);
    if (input.base) json_entry_str(inner, "base", *input.base);
    if (input.head) json_entry_str(inner, "head", *input.head);
    write_key(inner, "working_tree");
    inner.out += input.working_tree ? "true" : "false";
  });
}

void write_selection(MapWriter& map, const effective_config::ProvenanceSelection& selection) {
  write_key(map, "selection");
  json_object(map.out, [&](MapWriter& inner) {
    json_entry_u64(inner, "budget_tokens", selection.budget_tokens);
    // Tests the optional, not the number, so a requested budget of 0 is still written and stays
    // distinct from no request.
    if (selection.budget_requested) json_entry_u64(inner, "budget_requested", *selection.budget_requested);
    json_entry_f64(inner, "tau", selection.tau);
    json_entry_str(inner, "gate", selection.gate);
  });
}

void write_provenance(MapWriter& map, const effective_config::Provenance& p) {
  write_key(map, "provenance");
  json_object(map.out, [&](MapWriter& inner) {
    json_entry_str(inner, "schema", p.schema);
    write_key(inner, "engine");
    json_object(inner.out, [&](MapWriter& engine) {
      json_entry_str(engine, "name", p.engine.name);
      json_entry_str(engine, "version", p.engine.version);
      if (!p.engine.build.empty()) json_entry_str(engine, "build", p.engine.build);
    });
    write_input(inner, p.input);
    json_entry_str(inner, "effective_config_hash", p.effective_config_hash);
    if (p.effective_config) {
      write_key(inner, "effective_config");
      // The key is already out, so this call must append exactly one complete JSON value; the same
      // holds for write_json below.
      p.effective_config->to_json(inner.out);
    }
    if (p.selection) write_selection(inner, *p.selection);
    if (p.resource_limits) {
      write_key(inner, "resource_limits");
      p.resource_limits->write_json(inner.out);
    }
  });
}

void write_overflow(MapWriter& map, const std::vector<OverflowEntry>& overflow) {
  write_key(map, "overflow");
  json_array(map.out, overflow, [&](const OverflowEntry& e) {
    json_object(map.out, [&](MapWriter& inner) {
      json_entry_str(inner, "path", e.path);
      json_entry_str(inner, "lines", e.lines);
      json_entry_f64(inner, "score", e.score);
      json_entry_u64(inner, "tokens", e.tokens);
      json_entry_str(inner, "why", e.why);
    });
  });
}

// Both members are written even for a count of 0 and an empty list; whether the section appears
// depends only on the optional in the document.
void write_redactions(MapWriter& map, const sanitize::RedactionSummary& redactions) {
  write_key(map, "redactions");
  json_object(map.out, [&](MapWriter& inner) {
    json_entry_u64(inner, "count", redactions.count);
    json_entry_str_list(inner, "categories", redactions.categories);
  });
}

// The order of these calls is the order of members in the output. budget_tokens is written even
// when 0, while the other numbers here vanish at zero.
void write_header(MapWriter& map, const LocateDocument& doc) {
  json_entry_str(map, "schema", doc.schema);
  json_entry_str(map, "name", doc.name);
  if (doc.commit_message) json_entry_str(map, "commit_message", *doc.commit_message);
  nonempty_str_list(map, "commit_messages", doc.commit_messages);
  nonzero_u64(map, "commit_count", doc.commit_count);
  nonempty_str_list(map, "changed_files", doc.changed_files);
  nonempty_str_list(map, "deleted_files", doc.deleted_files);
  if (!doc.renamed_files.empty()) write_renames(map, doc.renamed_files);
  nonempty_str_list(map, "lockfile_changes", doc.lockfile_changes);
  nonempty_str_list(map, "ignored_changes", doc.ignored_changes);
  nonzero_u64(map, "policy_excluded_count", doc.policy_excluded_count);
  json_entry_u64(map, "budget_tokens", doc.budget_tokens);
}

// The single writer behind both forms. A change to the members or their order here alters the
// output and the token estimate together.
std::string document_text(const LocateDocument& doc, Form form) {
  std::string out;
  out.reserve(128);
  json_object(out, [&](MapWriter& map) {
    write_header(map, doc);
    write_summary(map, doc.summary);
    json_entry_u64(map, "item_count", doc.item_count);
    write_key(map, "items");
    json_array(out, doc.items, [&](const LocateItem& item) { write_item(item, out); });
    if (!doc.coverage.is_empty()) write_coverage(map, doc.coverage);
    if (doc.provenance) write_provenance(map, *doc.provenance);
    // True only for an estimate with both overflow and redactions present. The text then runs
    // overflow, overflow_count, redactions, while the estimate runs redactions, overflow_count.
    // When either is missing, the estimate keeps the text's order and merely lacks the overflow
    // list.
    const bool moved = form == Form::Estimate && !doc.overflow.empty() && doc.redactions;
    if (form == Form::Text && !doc.overflow.empty()) write_overflow(map, doc.overflow);
    if (moved) write_redactions(map, *doc.redactions);
    // Written in both forms, so the estimate pays for the count though not for the overflow
    // entries themselves.
    nonzero_u64(map, "overflow_count", doc.overflow_count);
    // The negated flag keeps redactions from being written twice in the estimate.
    if (doc.redactions && !moved) write_redactions(map, *doc.redactions);
  });
  return out;
}

}  // namespace

// symbol, role and group are left out when unset, but reasons is always written, as [] when there
// are none. The item is appended to out, so existing content stays.
void write_item(const LocateItem& item, std::string& out) {
  json_object(out, [&](MapWriter& map) {
    json_entry_str(map, "path", item.path);
    json_entry_str(map, "lines", item.lines);
    json_entry_str(map, "kind", item.kind);
    if (item.symbol) json_entry_str(map, "symbol", *item.symbol);
    if (item.role) json_entry_str(map, "role", *item.role);
    if (item.group) json_entry_str(map, "group", *item.group);
    json_entry_f64(map, "score", item.score);
    json_entry_u64(map, "tokens", item.tokens);
    write_key(map, "reasons");
    json_array(out, item.reasons, [&](const LocateReason& reason) { write_reason(reason, out); });
  });
}

std::string write_document(const LocateDocument& doc) { return document_text(doc, Form::Text); }

// Renders the whole document again on each call, so the work grows with its size. The result
// leaves out the overflow list and is therefore not the cost of the final text when overflow is
// present.
uint32_t estimate_document_tokens(const LocateDocument& doc) {
  return tokens::text_token_cost(document_text(doc, Form::Estimate));
}

// Prices the item's own JSON, without the comma or the document around it, so a sum over items is
// not the document's cost. The text includes item.tokens itself: changing that field from 0 to 120
// makes the text two digits longer and may change the result.
uint32_t item_tokens(const LocateItem& item) {
  std::string text;
  write_item(item, text);
  return tokens::text_token_cost(text);
}

}  // namespace tavolin::locate
