// Which revision a request reads: the reader of the head side's objects for a
// two-sided range (else the working tree is read), and the range's base and
// head resolved to object ids for the provenance block.
#pragma once

#include <optional>
#include <string>

#include "effective_config/effective_config.hpp"
#include "provenance/provenance.hpp"
#include "source/source_reader.hpp"

namespace tavolin::pipeline {

// A reader of the head side (its child starts on the first read) for a
// two-sided range text; none for one-sided texts and the working tree.
source::ReaderHandle open_revision_reader(const std::string& root, const std::optional<std::string>& range_text);

// The effective configuration together with the input echo of the provenance block.
struct ProvenanceRequest {
  effective_config::EffectiveConfig effective_config;
  effective_config::ProvenanceInput input;
};

// Never fails: a revision git cannot verify is absent, except a head written
// in hexadecimal digits only, which is kept as written.
ProvenanceRequest resolve_provenance_input(const std::string& root, const std::optional<std::string>& range_text,
                                           effective_config::EffectiveConfig effective_config);

}  // namespace tavolin::pipeline
