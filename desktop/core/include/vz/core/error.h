#pragma once
// Error: the general failure of an operation that has no error type of its own, as its text. A
// function that either works or fails returns std::expected<void, Error>, so a caller can't take
// the message for a value; the declaration carries [[nodiscard]] because std::expected doesn't.
//
//   [[nodiscard]] std::expected<void, Error> save(...);
//   if (auto saved = save(...); !saved) log(saved.error().message);
#include <expected>
#include <string>
#include <utility>

namespace vz::core {

struct Error {
  std::string message;
};

// The failed result with `message`: `return fail("can't write " + path);`.
inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error{std::move(message)}); }

}  // namespace vz::core
