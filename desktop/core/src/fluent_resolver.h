// Formats one pattern of a bundle: variables, references, select expressions.
#pragma once

#include <string>
#include <vector>

#include "fluent_ast.h"
#include "vz/core/fluent.h"

namespace vz::core::fluent {

// Never fails: what cannot be resolved is shown in braces and described in errors (when
// not null), in the runtime's words ("Unknown variable: $x").
std::string format_pattern(const FluentBundle& bundle, const Pattern& pattern, const FluentArgs& args,
                           std::vector<std::string>* errors);

}  // namespace vz::core::fluent
