// The last strategy: any file no other parser handled, in 200-line chunks.
#pragma once

#include "parsers/strategy.hpp"

namespace tavolin::parsers::generic {

class GenericParser final : public ParserStrategy {
 public:
  constexpr GenericParser() = default;
  bool can_parse(std::string_view path, std::string_view content) const override;
  std::vector<types::Fragment> parse(const SharedText& path, std::string_view content) const override;
};

}  // namespace tavolin::parsers::generic
