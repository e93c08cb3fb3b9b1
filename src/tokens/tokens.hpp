// Token counting in the o200k_base encoding, and the token costs that every
// budget in the engine is measured in.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace tavolin::types { struct Fragment; }

namespace tavolin::tokens {

// Every fragment's cost carries this many tokens on top of its text.
inline constexpr uint32_t kFragmentTokenOverhead = 40;

// Starts building the encoder's tables on the shared pool, once per process,
// so that a request's first count finds them made while it was reading git;
// a count that comes first builds them itself, and the answers are the same.
void prepare_in_background();

// Tokens of the ordinary o200k_base encoding of `text`, or
// "failed to load o200k_base BPE tables: ..." when the tables cannot be built.
Result<uint32_t, std::string> count_tokens(std::string_view text);

inline constexpr double kDefaultSafetyFactor = 1.0;

// TAVOLIN_TOKEN_SAFETY_FACTOR (default kDefaultSafetyFactor), read once per process: finite,
// and 1.0 below 1.
double safety_factor();

// n scaled by the factor: n itself at exactly 1.0, else ceil(factor * n), saturated.
uint32_t scaled_count(uint32_t n, double factor);

// Scaled token count of a text, with the byte estimate when counting fails.
uint32_t text_token_cost(std::string_view text);
// text_token_cost plus the fixed fragment overhead.
uint32_t fragment_token_cost(std::string_view text);

// Sets the token count of every fragment still at 0, in parallel.
void fill_token_counts(std::span<types::Fragment> fragments);

}  // namespace tavolin::tokens
