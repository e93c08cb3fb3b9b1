// The diff-context document as a Python dict: written into an ordered value
// tree by the result writers, then turned into Python objects in that order.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <nlohmann/json.hpp>

#include <optional>

#include "render/diff_context.hpp"

namespace tavolin::pyapi {

// A new dict, or nullptr with the exception set. The elapsed time is used
// only when the document carries no stage timings.
PyObject* context_to_dict(const render::DiffContext& doc, std::optional<double> elapsed_ms);

// Null, booleans, numbers (unsigned, signed and float kept apart), texts,
// arrays and objects in their order.
PyObject* json_to_py(const nlohmann::ordered_json& value);

}  // namespace tavolin::pyapi
