// The parse stage's default parser chain: the process-wide strategies in
// their order. The strategies plug in here; until then the chain is empty and
// a parse without its own chain yields no fragments.
#include "fragmentation/parse_stage.hpp"

namespace tavolin::fragmentation {

const ParserChain& default_parser_chain() {
  static const ParserChain chain;
  return chain;
}

}  // namespace tavolin::fragmentation
