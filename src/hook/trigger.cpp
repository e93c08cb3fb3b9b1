/*
 * Names a trigger by visiting the variant with one overload per alternative, so an alternative
 * added to Trigger stops compiling until it is named here.
 */
#include "hook/trigger.hpp"

namespace tavolin::hook {

std::string log_word(const Trigger& trigger) {
  struct Word {
    std::string operator()(const CommitTrigger&) const { return "commit"; }
    std::string operator()(const LandedTrigger& landed) const { return landed.word; }
    std::string operator()(const PrTrigger&) const { return "pr"; }
    std::string operator()(const InspectTrigger&) const { return "inspect"; }
  };
  return std::visit(Word{}, trigger);
}

}  // namespace tavolin::hook
