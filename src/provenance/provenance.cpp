/*
 * Assembles the record that ties a result to its configuration and renders it as ordered JSON. The
 * factory reads the mode from the environment, stores the hash and, in full mode, copies of the
 * configuration and its limits. Rendering later looks just at which optionals are filled, so the
 * mode is fixed when the record is made.
 */
#include "provenance/provenance.hpp"

#include "env/env.hpp"
#include "util/fnv1a.hpp"
#include "util/json_writer.hpp"

namespace tavolin::effective_config {
namespace {

using Json = nlohmann::ordered_json;

// An unset variable gives an empty optional, which compares unequal, so it counts as off. The
// match is exact: "FULL" does not enable the mode.
bool full_mode() { return env::usable_value("TAVOLIN_PROVENANCE") == std::optional<std::string>("full"); }

Json input_value(const ProvenanceInput& input) {
  Json object = Json::object();
  if (input.diff_range) object["diff_range"] = *input.diff_range;
  if (input.base) object["base"] = *input.base;
  if (input.head) object["head"] = *input.head;
  object["working_tree"] = input.working_tree;
  return object;
}

Json selection_value(const ProvenanceSelection& selection) {
  Json object = Json::object();
  object["budget_tokens"] = uint64_t{selection.budget_tokens};
  if (selection.budget_requested) object["budget_requested"] = uint64_t{*selection.budget_requested};
  object["tau"] = util::json_f64_value(selection.tau);
  object["gate"] = selection.gate;
  return object;
}

}  // namespace

std::string config_hash(const EffectiveConfig& config) {
  EffectiveConfig hashed = config;
  // Done on a copy, so the caller keeps its overrides. Two configurations that differ in nothing
  // but their overrides get the same hash.
  hashed.overrides.clear();
  std::string text;
  text.reserve(128);
  hashed.to_json(text);
  return util::fnv1a_hex(util::fnv1a_64(text));
}

Provenance Provenance::make(const EffectiveConfig& config, const ProvenanceInput& input,
                            std::optional<ProvenanceSelection> selection) {
  Provenance p;
  const bool full = full_mode();
  p.input = input;
  p.effective_config_hash = config_hash(config);
  if (full) {
    // This copy keeps the overrides, unlike the text that was hashed.
    p.effective_config = config;
    p.resource_limits = config.resources;
  }
  p.selection = selection;
  return p;
}

Json Provenance::to_value() const {
  // The ordered type keeps insertion order, so the order of these statements is the order of the
  // output keys.
  Json block = Json::object();
  block["schema"] = schema;
  // Each inner pair starts with a string, so the library reads the braces as an object and not as
  // an array of arrays.
  block["engine"] = {{"name", engine.name}, {"version", engine.version}, {"build", engine.build}};
  block["input"] = input_value(input);
  block["effective_config_hash"] = effective_config_hash;
  if (effective_config) block["effective_config"] = effective_config->to_value();
  if (selection) block["selection"] = selection_value(*selection);
  if (resource_limits) block["resource_limits"] = resource_limits->serialize();
  return block;
}

void Provenance::serialize(const std::optional<Provenance>& provenance, Json& object) {
  object["provenance"] = provenance ? provenance->to_value() : Json(nullptr);
}

}  // namespace tavolin::effective_config
