#include "vz/collect/recorder/io_error.h"

namespace vz::collect {

IoError IoError::system(int errno_value) { return system(std::error_code(errno_value, std::generic_category())); }

IoError IoError::system(std::error_code code) { return IoError{code, code.message()}; }

IoError IoError::invalid_data(std::string text) {
  return IoError{std::make_error_code(std::errc::invalid_argument), std::move(text)};
}

IoError IoError::unexpected_end() {
  return IoError{std::make_error_code(std::errc::io_error), "failed to fill whole buffer"};
}

}  // namespace vz::collect
