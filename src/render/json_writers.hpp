// The JSON form of the result records: each writer adds one named entry to an
// insertion-ordered object, so that one set of rules for absent values,
// numbers and timings holds for every block of the diff-context result.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "render/diff_context.hpp"

namespace tavolin::render {

using Object = nlohmann::ordered_json;

void json_field_str(Object& object, std::string_view key, std::string_view value);
void json_field_opt_str(Object& object, std::string_view key, const std::optional<std::string>& value);
void json_field_bool(Object& object, std::string_view key, bool value);
void json_field_u32(Object& object, std::string_view key, uint32_t value);
void json_field_u64(Object& object, std::string_view key, uint64_t value);
// Unrounded; null when not finite.
void json_field_f64(Object& object, std::string_view key, double value);
void json_field_str_list(Object& object, std::string_view key, const std::vector<std::string>& values);
void json_limit_reason_list(Object& object, std::string_view key, const std::vector<resource::LimitReason>& reasons);

// Ten times the value rounded half away from zero, over ten; null when not finite.
Object one_decimal_ms(double ms);
void json_timing(Object& object, std::string_view key, double ms);
void json_tokenization_ms(Object& object, double ms);
void json_graph_build_ms(Object& object, double ms);
void json_scoring_selection_ms(Object& object, double ms);
void json_total_ms(Object& object, double ms);
void json_scoring_ms(Object& object, double ms);
void json_selection_ms(Object& object, double ms);

void json_fragments(Object& object, const std::vector<FragmentEntry>& entries);
void json_redactions(Object& object, const std::optional<sanitize::RedactionSummary>& summary);
void json_edge_emissions(Object& object, const std::vector<EdgeEmission>& emissions);
void json_resources(Object& object, const std::optional<resource::ResourceReport>& report);
void json_limited_files(Object& object, const std::vector<resource::LimitedFile>& files);

// The whole document in key order. The latency: the document's own, else
// {"total_ms": elapsed} when an elapsed time is given, else {}.
Object context_value(const DiffContext& doc, std::optional<double> elapsed_ms);

}  // namespace tavolin::render
