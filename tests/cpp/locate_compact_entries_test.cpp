/*
 * Checks the JSON pieces that are appended straight to a string: floats, map members, limit
 * reasons and file statuses. The members go through a MapWriter, which holds the output and a
 * state that tells whether a comma is due. The braces around a map are the caller's to write.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "locate/compact_entries.hpp"

namespace tavolin::locate {
namespace {

std::string compact(double value) {
  std::string out;
  append_compact_f64(out, value);
  return out;
}

TEST(LocateCompactFloat, ShortestFormWithBareExponent) {
  // The cases sit on both sides of each change of form: 1e-5 is written out but 1e-7 is not, and
  // 9999999999999998.0 is the last plain one before 1e16. Whole values keep ".0".
  const std::pair<double, const char*> cases[] = {
      {0.05, "0.05"},     {1.0, "1.0"},         {12.5, "12.5"},      {1e-7, "1e-7"},
      {2.5e16, "2.5e16"}, {1e-5, "0.00001"},    {1e16, "1e16"},      {0.0, "0.0"},
      {-0.0, "-0.0"},     {-3.25, "-3.25"},     {9999999999999998.0, "9999999999999998.0"},
      {1.5e-300, "1.5e-300"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(compact(value), text) << value;
  // JSON has no NaN or infinity.
  EXPECT_EQ(compact(std::nan("")), "null");
  EXPECT_EQ(compact(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(compact(-std::numeric_limits<double>::infinity()), "null");
}

TEST(LocateCompactEntries, MembersAreSeparatedOnlyAfterTheFirst) {
  std::string out = "{";
  MapWriter map{out};
  json_entry_opt_str(map, "range", std::nullopt);
  json_entry_opt_str(map, "symbol", std::string("a\"b\n"));
  json_entry_str_list(map, "changed_files", {});
  json_entry_str_list(map, "deleted_files", {"x.py", "é.rs"});
  out += '}';
  EXPECT_EQ(map.state, 2);
  EXPECT_EQ(out, R"({"range":null,"symbol":"a\"b\n","changed_files":[],"deleted_files":["x.py","é.rs"]})");
}

TEST(LocateCompactEntries, LimitReasonsByName) {
  std::string out;
  MapWriter map{out};
  write_limit_reasons(map, "limits", {resource::LimitReason::Deadline, resource::LimitReason::FileTooLarge});
  EXPECT_EQ(out, R"("limits":["deadline","file_too_large"])");
}

TEST(LocateCompactEntries, FileStatusLeavesOutAbsentLanguageAndEmptyLines) {
  std::string out;
  // Starting in state 2 stands for a map that already has a member, so the output begins with a
  // comma.
  MapWriter map{out, 2};
  write_file_status(map, "missed_in",
                    {{"a.py", std::string("python"), "parse_partial", {3, 9}}, {"b.bin", std::nullopt, "no_grammar", {}}});
  EXPECT_EQ(out, R"(,"missed_in":[{"path":"a.py","language":"python","reason":"parse_partial","lines":[3,9]},)"
                 R"({"path":"b.bin","reason":"no_grammar"}])");
}

}  // namespace
}  // namespace tavolin::locate
