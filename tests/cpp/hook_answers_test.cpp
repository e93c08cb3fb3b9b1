/*
 * Pins the answers the hook returns: the JSON envelope, the deny decision, and the sentences
 * placed inside. Three of the builders also take a log line and may set its outcome as a side
 * effect, so their tests check the text and the log together.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "hook/answers.hpp"

namespace tavolin::hook {
namespace {

TEST(HookAnswers, AnswerJsonKeepsItsKeysInOrderAndDeniesOnlyBeforeTheToolRuns) {
  EXPECT_EQ(answer_json(true, "ctx", false),
            R"({"hookSpecificOutput":{"hookEventName":"PostToolUse","additionalContext":"ctx"}})");
  // The deny flag has no effect after the tool has run, since there is nothing left to stop.
  EXPECT_EQ(answer_json(true, "ctx", true), answer_json(true, "ctx", false));
  // In the raw strings \n is a backslash and an n, the JSON escape of the newline in the context.
  // The context appears twice: on its own, and again inside the reason between two fixed
  // sentences.
  EXPECT_EQ(answer_json(false, "a \"q\" \\ \n", true),
            R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","additionalContext":"a \"q\" \\ \n",)"
            R"("permissionDecision":"deny","permissionDecisionReason":"tavolin impact gate: this change was not )"
            R"(reviewed yet. a \"q\" \\ \n\nRun the same command again to proceed."}})");
}

// A denial needs gate mode and a complete review. The third field of Review marks a partial one,
// which is passed on as plain context with no outcome logged.
TEST(HookAnswers, GateAnswerDeniesCompleteReviewsInGateMode) {
  HookLogLine log;
  const Review complete{"review", "first", false};
  EXPECT_NE(gate_answer(true, false, log, complete).find("permissionDecision"), std::string::npos);
  EXPECT_EQ(log.outcome, "denied");

  HookLogLine post;
  EXPECT_EQ(gate_answer(true, true, post, complete), answer_json(true, "review", false));
  EXPECT_EQ(post.outcome, "denied");  // logged so even where the answer cannot deny

  HookLogLine partial;
  EXPECT_EQ(gate_answer(true, false, partial, {"review", "first", true}), answer_json(false, "review", false));
  EXPECT_FALSE(partial.outcome);
  HookLogLine no_gate;
  EXPECT_EQ(gate_answer(false, false, no_gate, complete), answer_json(false, "review", false));
  EXPECT_FALSE(no_gate.outcome);
}

TEST(HookAnswers, FixedTexts) {
  HookLogLine log;
  // Decodes the answer first, so the expected sentences can be written without JSON escaping.
  const auto context = [](const std::string& answer) {
    return nlohmann::json::parse(answer)["hookSpecificOutput"]["additionalContext"].get<std::string>();
  };
  EXPECT_EQ(context(not_analysed_answer(false, "unresolved-dir", log)),
            "tavolin did not analyse this command: it changes into a directory the hook cannot resolve. Run "
            "`tavolin <repo> --diff --mode impact` in that repository before going on.");
  EXPECT_EQ(log.outcome, "unresolved-dir");
  // The reason code selects the sentence, while the log keeps the code itself, as checked above.
  EXPECT_NE(context(not_analysed_answer(false, "unsupported-syntax", log))
                .find("its git runs inside a subshell, eval or command substitution."),
            std::string::npos);

  HookLogLine ranged;
  ranged.range = "HEAD~1..HEAD";
  EXPECT_EQ(context(nothing_reached_answer(true, ranged)), "tavolin: HEAD~1..HEAD reaches nothing outside the diff.");
  EXPECT_EQ(ranged.outcome, "empty");
  HookLogLine unranged;
  EXPECT_EQ(context(nothing_reached_answer(true, unranged)), "tavolin: this change reaches nothing outside the diff.");

  // A note of blanks only counts as no note and gets the shorter wording; otherwise the note is
  // trimmed, so the full stop follows it directly. The flag switches between "records" and
  // "recorded".
  EXPECT_EQ(reminder_text(false, " \n"),
            "tavolin: this command records a change whose impact was reviewed earlier. Those callers still apply; "
            "confirm they were checked before going on.");
  EXPECT_EQ(reminder_text(true, " 3 callers \n"),
            "tavolin: this command recorded a change whose impact was shown earlier in this session: 3 callers. "
            "Those callers still apply; confirm they were checked before going on.");
}

TEST(HookAnswers, SelfStagingDenial) {
  // The ordered parser keeps the keys as written; the default one sorts them, and checking the
  // first key would prove nothing.
  const nlohmann::ordered_json answer = nlohmann::ordered_json::parse(self_staging_denial());
  const auto& inner = answer["hookSpecificOutput"];
  EXPECT_EQ(inner.begin().key(), "hookEventName");
  EXPECT_EQ(inner["hookEventName"], "PreToolUse");
  EXPECT_EQ(inner["permissionDecision"], "deny");
  EXPECT_FALSE(inner.contains("additionalContext"));
  // Pins the wording by its length alone, so an edit to the sentence has to update this number.
  EXPECT_EQ(inner["permissionDecisionReason"].get<std::string>().size(), 243u);
}

TEST(HookAnswers, SearchTexts) {
  EXPECT_EQ(reported_name_text("parse_args", "R"),
            "You searched for `parse_args`, which the pending change edits; tavolin already analysed what "
            "references it:\nR");
  EXPECT_EQ(cosmetic_edit_text("parse_args"),
            "tavolin: `parse_args` is edited by the pending change only in comments, formatting or position, which "
            "no caller sees, so its callers were not traced; `tavolin . --symbol parse_args` lists them.");
  EXPECT_EQ(no_caller_text("f"),
            "tavolin: `f` is edited by the pending change, and no resolved static caller outside the diff was found "
            "in the analysed scope.");
  // The parts are joined by a newline and sent as a post-tool answer, which never denies.
  EXPECT_EQ(search_answer({"a", "b"}), answer_json(true, "a\nb", false));
}

}  // namespace
}  // namespace tavolin::hook
