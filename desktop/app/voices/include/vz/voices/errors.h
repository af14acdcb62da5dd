#pragma once
// Voice errors are values carrying their message text, the same type as the inference layer's.
#include <expected>

#include "vz/ort/ort.h"

namespace vz::voices {

using Error = ort::Error;
template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error{std::move(message)}); }

}  // namespace vz::voices
