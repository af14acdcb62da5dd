#include "utf8.h"
#include "vz/core/utf8_text.h"

namespace vz::core {

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (data[i] < 0x80) {
      out.push_back(static_cast<char>(data[i]));
      ++i;
      continue;
    }
    const std::size_t length = utf8::sequence_length(data + i, bytes.size() - i);
    if (length == 0) {
      out.append("\xEF\xBF\xBD");
      ++i;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

}  // namespace vz::core
