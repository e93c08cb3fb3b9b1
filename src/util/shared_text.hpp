// SharedText: an immutable, reference-counted text (paths, fragment contents).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tavolin {

using SharedText = std::shared_ptr<const std::string>;

inline SharedText make_shared_text(std::string_view text) { return std::make_shared<const std::string>(text); }

}  // namespace tavolin
