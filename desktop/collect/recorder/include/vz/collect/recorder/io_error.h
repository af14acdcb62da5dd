#pragma once
// File errors of the collection code: the system's error number (or the kind of bad data) and
// the text that goes into logs and answers.
#include <string>
#include <system_error>

namespace vz::collect {

struct IoError {
  std::error_code code;  // the system's error; std::errc::invalid_argument for bad data,
                         // std::errc::io_error for a file that ends inside a read
  std::string text;

  static IoError system(int errno_value);
  static IoError system(std::error_code code);
  static IoError invalid_data(std::string text);
  static IoError unexpected_end();  // "failed to fill whole buffer"
};

}  // namespace vz::collect
