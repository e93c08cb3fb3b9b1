// The compact tavolin.impact.v1 JSON text of an impact report: fixed key
// order, optional values and empty lists left out as the format says, no
// white space. Budget trimming measures reports with it too.
#pragma once

#include <string>

#include "impact/report.hpp"

namespace tavolin::impact {

// The whole document, without a trailing newline; never fails.
std::string write_json(const ImpactReport& report);

}  // namespace tavolin::impact
