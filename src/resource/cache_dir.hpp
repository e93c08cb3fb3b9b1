// The hook's cache directory: one per user, holding the seen records and the
// hook log. Records steer what the hook shows an agent, so a directory found
// in place is used only when it is the user's own private one: in a shared
// temporary directory anyone could have made it first.
#pragma once

#include <optional>
#include <string>

namespace tavolin::resource {

// The first of TAVOLIN_CACHE_DIR, XDG_CACHE_HOME and LOCALAPPDATA that holds
// a non-empty absolute path (else HOME's ".cache" when HOME is absolute),
// joined with "tavolin", when usable; otherwise "<temp>/tavolin-<euid>" when
// usable; otherwise nothing. Creates what it picks.
std::optional<std::string> cache_dir();

// Creates the directory and its parents (mode 0700); true when it is then a
// real directory (no link) owned by the effective user with no group or other
// write permission, and a probe file ".probe-<pid>" can be created and
// deleted in it (threads of one process take turns with it). What was
// created stays on failure.
bool cache_dir_usable(const std::string& dir);

}  // namespace tavolin::resource
