/*
 * Serialises an impact report by appending to one string in a single pass. write_json fixes the
 * order of the top-level keys through the order of its calls, and the record writers do the same
 * for nested objects. Small helpers decide whether a key appears at all, so a reader must take a
 * missing key as the default: zero, false, an empty list or no value.
 */
#include "impact/report_json.hpp"

#include "locate/compact_entries.hpp"
#include "util/json_writer.hpp"

namespace tavolin::impact {
namespace {

using locate::MapWriter;

// The check sits here so that an absent value leaves out the whole key.
void entry_opt_str(MapWriter& map, std::string_view key, const std::optional<std::string>& value) {
  if (value) locate::json_entry_opt_str(map, key, value);
}

void entry_list_if_any(MapWriter& map, std::string_view key, const std::vector<std::string>& values) {
  if (!values.empty()) locate::json_entry_str_list(map, key, values);
}

// Zero is never written, so a reader cannot tell "none" from "not counted".
void entry_count(MapWriter& map, std::string_view key, uint64_t value) {
  if (value != 0) locate::json_entry_u64(map, key, value);
}

// The key appears only with the value true; false is expressed by its absence.
void entry_true(MapWriter& map, std::string_view key, bool value) {
  if (value) locate::json_entry_bool(map, key, true);
}

void entry_statuses(MapWriter& map, std::string_view key, const std::vector<FileParseStatus>& statuses) {
  if (!statuses.empty()) locate::write_file_status(map, key, statuses);
}

// "key":[...] with the items comma-separated, each written by `write_item`.
template <class T, class WriteItem>
void entry_array(MapWriter& map, std::string_view key, const std::vector<T>& items, WriteItem write_item) {
  // The key goes through the map and the array is then appended to the same string, so nothing may
  // be written between the two calls.
  locate::write_key(map, key);
  locate::json_array(map.out, items, write_item);
}

// "key":[...] with one object per item, written by `write_item` into its own map.
template <class T, class WriteItem>
void entry_objects(MapWriter& map, std::string_view key, const std::vector<T>& items, WriteItem write_item) {
  // Each item gets its own inner map over the shared output, so the entries of an item are written
  // through that map and not through the outer one.
  entry_array(map, key, items,
              [&](const T& value) { locate::json_object(map.out, [&](MapWriter& item) { write_item(item, value); }); });
}

// Used for lists whose absence means empty. Lists that readers should always find go through
// entry_objects directly.
template <class T, class WriteItem>
void entry_objects_if_any(MapWriter& map, std::string_view key, const std::vector<T>& items, WriteItem write_item) {
  if (!items.empty()) entry_objects(map, key, items, write_item);
}

void write_stale(MapWriter& map, const StaleReference& ref) {
  locate::json_entry_str(map, "path", ref.path);
  locate::json_entry_u64(map, "line", ref.line);
  locate::json_entry_str(map, "target", ref.target);
  locate::json_entry_str(map, "kind", ref.kind);
}

// Path, lines, weight and evidence are written for every caller; evidence appears even at its
// default "name", unlike relation.
void write_caller(MapWriter& map, const ImpactCaller& caller) {
  locate::json_entry_str(map, "path", caller.path);
  entry_opt_str(map, "symbol", caller.symbol);
  locate::json_entry_str(map, "lines", caller.lines);
  locate::json_entry_f64(map, "weight", caller.weight);
  entry_opt_str(map, "tested_by", caller.tested_by);
  entry_opt_str(map, "tested_via", caller.tested_via);
  entry_true(map, "file_tested", caller.file_tested);
  entry_opt_str(map, "registered_by", caller.registered_by);
  locate::json_entry_str(map, "evidence", caller.evidence);
  entry_opt_str(map, "reason", caller.reason);
  // "call" is the default relation and is left out, so only "reference" and "implementation" show
  // up.
  if (caller.relation != "call") locate::json_entry_str(map, "relation", caller.relation);
  if (!caller.sites.empty())
    entry_array(map, "sites", caller.sites, [&](uint32_t site) { map.out += std::to_string(site); });
}

void write_definition(MapWriter& map, const ChangedDefinition& definition) {
  locate::json_entry_str(map, "path", definition.path);
  entry_opt_str(map, "symbol", definition.symbol);
  locate::json_entry_str(map, "lines", definition.lines);
  locate::json_entry_str(map, "kind", definition.kind);
  entry_count(map, "commits", definition.commits);
  // Written even when empty, so a definition without callers shows "callers":[] and not a missing
  // key.
  entry_objects(map, "callers", definition.callers, write_caller);
  entry_opt_str(map, "unresolved", definition.unresolved);
  entry_true(map, "untested", definition.untested);
  entry_count(map, "compatible_callers", definition.compatible_callers);
  entry_statuses(map, "missed_in", definition.missed_in);
}

void write_contract(MapWriter& map, const ContractChange& contract) {
  locate::json_entry_str(map, "path", contract.path);
  entry_opt_str(map, "symbol", contract.symbol);
  locate::json_entry_str(map, "kind", contract.kind);
}

}  // namespace

// Reordering these calls changes the output text, and a new report field stays out of the document
// until it gets a call here.
std::string write_json(const ImpactReport& report) {
  // The outer braces are added by hand: this one before the map starts, the closing one after the
  // last entry. The map appends to this string, which therefore has to outlive it.
  std::string out = "{";
  MapWriter map{out};
  locate::json_entry_str(map, "schema", report.schema);
  locate::json_entry_str(map, "name", report.name);
  entry_opt_str(map, "range", report.range);
  entry_opt_str(map, "index_tree", report.index_tree);
  entry_opt_str(map, "symbol", report.symbol);
  // Present even when empty, unlike the untracked and deleted lists that follow.
  locate::json_entry_str_list(map, "changed_files", report.changed_files);
  entry_list_if_any(map, "untracked_files", report.untracked_files);
  entry_list_if_any(map, "deleted_files", report.deleted_files);
  entry_objects_if_any(map, "stale_references", report.stale_references, write_stale);
  entry_count(map, "stale_references_omitted", report.stale_references_omitted);
  entry_count(map, "commit_count", report.commit_count);
  entry_objects(map, "changed", report.changed, write_definition);
  entry_objects_if_any(map, "contracts", report.contracts, write_contract);
  // Copied from the report as it stands; report_is_empty is not called here, so whoever changes
  // the lists must keep the flag in step.
  locate::json_entry_bool(map, "empty", report.empty);
  entry_count(map, "truncated", report.truncated);
  entry_count(map, "changed_files_omitted", report.changed_files_omitted);
  entry_count(map, "untracked_files_omitted", report.untracked_files_omitted);
  entry_count(map, "contracts_omitted", report.contracts_omitted);
  if (!report.limits.empty()) locate::write_limit_reasons(map, "limits", report.limits);
  // Written for both values, so a reader can tell unknown test data from a report without untested
  // definitions.
  locate::json_entry_bool(map, "tests_known", report.tests_known);
  entry_count(map, "untested_definitions", report.untested_definitions);
  entry_list_if_any(map, "untested_unlisted", report.untested_unlisted);
  entry_list_if_any(map, "untested_called_in_diff", report.untested_called_in_diff);
  entry_list_if_any(map, "layout_only", report.layout_only);
  entry_list_if_any(map, "lockfile_changes", report.lockfile_changes);
  entry_count(map, "layout_only_omitted", report.layout_only_omitted);
  entry_count(map, "withheld_files", report.withheld_files);
  entry_statuses(map, "unanalysed_files", report.unanalysed_files);
  entry_count(map, "unanalysed_files_omitted", report.unanalysed_files_omitted);
  out += '}';
  return out;
}

}  // namespace tavolin::impact
