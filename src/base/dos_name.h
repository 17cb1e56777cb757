// DOS file names on Linux: what a name may hold, how a given name becomes a
// path, and how a wildcard pattern matches.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error_stop.h"

namespace veskar {

enum class Wildcards { kRefused, kAllowed };

// A name given to open or delete, made a capitalised '/'-separated path: a
// backslash is a directory separator. An empty name is the error stop "Bad
// file name or number"; a control byte, one of " + , : ; < = > [ ] |, a
// second point in one component, a `*` or `?` where wildcards are refused,
// or more than 128 bytes is "Bad file name".
std::string DosPath(std::string_view given, Wildcards wildcards);

// DosPath for a caller that only asks whether a name is one: the error the
// name is refused with (its words are MessageOf's), or none, the path then
// in `*path`. Nothing is thrown.
std::optional<Error> TryDosPath(std::string_view given, Wildcards wildcards,
                                std::string* path);

// True when a name on disk could be a DOS name: no forbidden byte and at
// most one point.
bool IsDosName(std::string_view name);

bool HasWildcards(std::string_view name);

// `*` and `?` with the name and the extension matched apart, letters without
// regard to case. "*.ZIP" matches foo.zip but not FOO.ZIPX or FOO.
bool MatchesDosPattern(std::string_view name, std::string_view pattern);

}  // namespace veskar
