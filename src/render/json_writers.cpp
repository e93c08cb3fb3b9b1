/*
 * Builds the JSON tree of a finished DiffContext. context_value is the root and calls the smaller
 * writers, each of which stores its value under a key of the object it is given, so writing a key
 * again replaces the earlier value. Empty lists, zero counts and absent sections are mostly left
 * out, while schema, name, type, fragment_count, fragments and latency are written for every
 * document. Fragment and commit texts go out as the document holds them, so redaction has to come
 * first.
 */
#include "render/json_writers.hpp"

#include <cmath>
#include <map>

#include "util/json_writer.hpp"

namespace tavolin::render {
namespace {

// Starting from an explicit array makes an empty list come out as [] and not as null.
Object str_array(const std::vector<std::string>& values) {
  Object array = Object::array();
  for (const std::string& v : values) array.push_back(v);
  return array;
}

Object reason_array(const std::vector<resource::LimitReason>& reasons) {
  Object array = Object::array();
  for (resource::LimitReason r : reasons) array.push_back(resource::to_name(r));
  return array;
}

// Role, symbol and content are left out when absent, so a reader can tell missing content from an
// empty string.
Object fragment_object(const FragmentEntry& e) {
  Object o = Object::object();
  o["path"] = e.path;
  o["lines"] = e.lines;
  if (e.role) o["role"] = std::string(*e.role);
  o["kind"] = std::string(e.kind);
  if (e.symbol) o["symbol"] = *e.symbol;
  if (e.content) o["content"] = *e.content;
  return o;
}

void changes_entries(Object& doc, const std::vector<ChangeRecord>& changes) {
  Object array = Object::array();
  for (const ChangeRecord& c : changes) {
    Object o = Object::object();
    o["path"] = c.path;
    o["class"] = std::string(change_class::class_name(c.change_class));
    o["represented"] = c.represented;
    // Written only when true, so a missing key means false; represented, by contrast, is written
    // either way.
    if (c.no_fragments) o["no_fragments"] = true;
    array.push_back(std::move(o));
  }
  doc["changes"] = std::move(array);
}

void renamed_entries(Object& doc, const std::vector<RenamedPair>& renamed) {
  Object array = Object::array();
  for (const auto& [from, to] : renamed) {
    Object o = Object::object();
    o["from"] = from;
    o["to"] = to;
    array.push_back(std::move(o));
  }
  doc["renamed_files"] = std::move(array);
}

// Callers that need the key even for an empty list use json_field_str_list directly.
void non_empty_list(Object& doc, std::string_view key, const std::vector<std::string>& values) {
  if (!values.empty()) json_field_str_list(doc, key, values);
}

// Zero and absent are the same to a reader. For commit_count the renderer sets 0 when the message
// list already accounts for every commit.
void non_zero(Object& doc, std::string_view key, uint64_t value) {
  if (value != 0) json_field_u64(doc, key, value);
}

// Phase times are rounded to one decimal, while stopping_certificate passes through json_field_f64
// unrounded. Unlike the document's own counts, zeros are written here, so the set of keys is the
// same for every full latency record.
Object latency_value(const ContextLatency& l) {
  Object o = Object::object();
  json_timing(o, "pre_phase_ms", l.pre_phase_ms);
  json_timing(o, "parse_changed_ms", l.parse_changed_ms);
  json_timing(o, "universe_walk_ms", l.universe_walk_ms);
  json_timing(o, "discovery_ms", l.discovery_ms);
  json_timing(o, "parse_discovered_ms", l.parse_discovered_ms);
  json_tokenization_ms(o, l.tokenization_ms);
  json_graph_build_ms(o, l.graph_build_ms);
  json_scoring_selection_ms(o, l.scoring_selection_ms);
  json_total_ms(o, l.total_ms);
  json_scoring_ms(o, l.scoring_ms);
  json_selection_ms(o, l.selection_ms);
  json_field_u64(o, "candidate_count", l.candidate_count);
  json_field_u64(o, "edge_count", l.edge_count);
  json_field_u64(o, "greedy_iters", l.greedy_iters);
  json_field_u64(o, "edges_before_cap", l.edges_before_cap);
  json_field_u64(o, "edges_dropped_by_cap", l.edges_dropped_by_cap);
  json_field_u64(o, "nodes_capped", l.nodes_capped);
  json_field_u64(o, "max_out_edges_per_node", l.max_out_edges_per_node);
  json_field_bool(o, "ppr_truncated", l.ppr_truncated);
  json_field_u64(o, "ppr_forward_pushes", l.ppr_forward_pushes);
  json_field_u64(o, "ppr_backward_pushes", l.ppr_backward_pushes);
  json_field_f64(o, "stopping_certificate", l.stopping_certificate);
  json_field_u64(o, "peak_rss_bytes", l.peak_rss_bytes);
  json_edge_emissions(o, l.edge_emissions_by_category);
  return o;
}

}  // namespace

void json_field_str(Object& object, std::string_view key, std::string_view value) {
  object[std::string(key)] = std::string(value);
}

// An absent value becomes an explicit null here, whereas context_value leaves out the key of a
// missing commit message.
void json_field_opt_str(Object& object, std::string_view key, const std::optional<std::string>& value) {
  object[std::string(key)] = value ? Object(*value) : Object(nullptr);
}

void json_field_bool(Object& object, std::string_view key, bool value) { object[std::string(key)] = value; }

// Widened so that 32-bit and 64-bit fields are stored as the same integer type.
void json_field_u32(Object& object, std::string_view key, uint32_t value) {
  object[std::string(key)] = static_cast<uint64_t>(value);
}

void json_field_u64(Object& object, std::string_view key, uint64_t value) { object[std::string(key)] = value; }

// The conversion is left to util::json_f64_value, which one_decimal_ms also ends in, so rounded
// and unrounded doubles follow the same rules.
void json_field_f64(Object& object, std::string_view key, double value) {
  object[std::string(key)] = util::json_f64_value(value);
}

void json_field_str_list(Object& object, std::string_view key, const std::vector<std::string>& values) {
  object[std::string(key)] = str_array(values);
}

void json_limit_reason_list(Object& object, std::string_view key, const std::vector<resource::LimitReason>& reasons) {
  object[std::string(key)] = reason_array(reasons);
}

// Scales, rounds and scales back: 12.34 becomes 123.4, then 123, then 12.3. Halves go away from
// zero, so 0.25 gives 0.3, and anything under 0.05 ms shows as 0.
Object one_decimal_ms(double ms) { return util::json_f64_value(std::round(ms * 10.0) / 10.0); }

void json_timing(Object& object, std::string_view key, double ms) { object[std::string(key)] = one_decimal_ms(ms); }
// These wrappers fix the key of each phase in one place, so latency_value and other callers can't
// drift apart in spelling.
void json_tokenization_ms(Object& object, double ms) { json_timing(object, "tokenization_ms", ms); }
void json_graph_build_ms(Object& object, double ms) { json_timing(object, "graph_build_ms", ms); }
void json_scoring_selection_ms(Object& object, double ms) { json_timing(object, "scoring_selection_ms", ms); }
void json_total_ms(Object& object, double ms) { json_timing(object, "total_ms", ms); }
void json_scoring_ms(Object& object, double ms) { json_timing(object, "scoring_ms", ms); }
void json_selection_ms(Object& object, double ms) { json_timing(object, "selection_ms", ms); }

// The key is written even without entries, so readers find an array under "fragments" in any case.
void json_fragments(Object& object, const std::vector<FragmentEntry>& entries) {
  Object array = Object::array();
  for (const FragmentEntry& e : entries) array.push_back(fragment_object(e));
  object["fragments"] = std::move(array);
}

// A missing summary gives null here. context_value calls this only when a summary exists, so in
// its output the key is simply absent.
void json_redactions(Object& object, const std::optional<sanitize::RedactionSummary>& summary) {
  if (!summary) {
    object["redactions"] = nullptr;
    return;
  }
  Object o = Object::object();
  o["count"] = summary->count;
  o["categories"] = str_array(summary->categories);
  object["redactions"] = std::move(o);
}

// Categories become keys, so the list should hold each one once; a repeated category would replace
// the earlier counts and not add to them.
void json_edge_emissions(Object& object, const std::vector<EdgeEmission>& emissions) {
  Object o = Object::object();
  for (const EdgeEmission& e : emissions) {
    Object counts = Object::object();
    counts["deduped"] = e.deduped;
    counts["raw"] = e.raw;
    o[std::string(e.category)] = std::move(counts);
  }
  object["edge_emissions_by_category"] = std::move(o);
}

// An array of path and reason pairs, not an object keyed by path, so one file can be listed with
// several reasons.
void json_limited_files(Object& object, const std::vector<resource::LimitedFile>& files) {
  Object array = Object::array();
  for (const auto& [path, reason] : files) {
    Object o = Object::object();
    o["path"] = path;
    o["reason"] = resource::to_name(reason);
    array.push_back(std::move(o));
  }
  object["limited_files"] = std::move(array);
}

// The report goes under "coverage", and only its counters sit under the nested "resources" key. As
// with redactions, a missing report gives null, which context_value avoids by checking first.
void json_resources(Object& object, const std::optional<resource::ResourceReport>& report) {
  if (!report) {
    object["coverage"] = nullptr;
    return;
  }
  Object o = Object::object();
  o["status"] = std::string(report->status);
  // The lists appear only when they have entries, but the counters below are written even at zero,
  // so a reader can rely on them whenever a report exists.
  if (!report->limit_reasons.empty()) json_limit_reason_list(o, "limit_reasons", report->limit_reasons);
  if (!report->capped.empty()) json_limit_reason_list(o, "capped", report->capped);
  if (!report->limited_files.empty()) json_limited_files(o, report->limited_files);
  Object counters = Object::object();
  counters["source_bytes"] = report->counters.source_bytes;
  counters["parsed_files"] = report->counters.parsed_files;
  counters["candidate_files"] = report->counters.candidate_files;
  counters["edge_contributions"] = report->counters.edge_contributions;
  counters["final_edges"] = report->counters.final_edges;
  o["resources"] = std::move(counters);
  if (!report->lossy_files.empty()) json_field_str_list(o, "lossy_files", report->lossy_files);
  object["coverage"] = std::move(o);
}

// elapsed_ms is a fallback for documents without a latency record; when the record exists, the
// argument is ignored and the record's own total_ms is written.
Object context_value(const DiffContext& doc, std::optional<double> elapsed_ms) {
  Object o = Object::object();
  json_field_str(o, "schema", doc.schema);
  json_field_str(o, "name", doc.name);
  json_field_str(o, "type", doc.type);
  if (doc.commit_message) json_field_str(o, "commit_message", *doc.commit_message);
  non_empty_list(o, "commit_messages", doc.commit_messages);
  non_zero(o, "commit_count", doc.commit_count);
  non_empty_list(o, "changed_files", doc.changed_files);
  if (!doc.changes.empty()) changes_entries(o, doc.changes);
  non_empty_list(o, "deleted_files", doc.deleted_files);
  if (!doc.renamed_files.empty()) renamed_entries(o, doc.renamed_files);
  non_empty_list(o, "lockfile_changes", doc.lockfile_changes);
  non_empty_list(o, "ignored_changes", doc.ignored_changes);
  non_zero(o, "policy_excluded_count", doc.policy_excluded_count);
  // Written even when it is 0, unlike the counts that go through non_zero, so an empty result is
  // stated outright.
  json_field_u64(o, "fragment_count", doc.fragment_count);
  json_fragments(o, doc.fragments);
  if (doc.provenance) effective_config::Provenance::serialize(doc.provenance, o);
  if (doc.coverage) json_resources(o, doc.coverage);
  if (doc.redactions) json_redactions(o, doc.redactions);
  if (doc.latency) {
    o["latency"] = latency_value(*doc.latency);
  } else {
    // The latency key is present in any case: it holds total_ms alone when only the elapsed time
    // is known, and is an empty object when neither is.
    Object latency = Object::object();
    if (elapsed_ms) json_total_ms(latency, *elapsed_ms);
    o["latency"] = std::move(latency);
  }
  return o;
}

}  // namespace tavolin::render
