#include "vz/voices/wanted_voice.h"

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "vz/core/json.h"

namespace vz::voices {
namespace fs = std::filesystem;

namespace {

bool same_folders(const std::vector<fs::path>& a, const std::vector<fs::path>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].compare(b[i]) != 0) return false;
  }
  return true;
}

}  // namespace

bool operator==(const WantedVoice& a, const WantedVoice& b) {
  return a.id == b.id && same_folders(a.folders, b.folders) && a.shift_semitones == b.shift_semitones &&
         a.auto_shift == b.auto_shift && (!a.auto_shift || a.target_semitones == b.target_semitones);
}

std::optional<float> shift_from_env() {
  const char* raw = std::getenv("VZ_VOICE_RVC_SHIFT");
  if (raw == nullptr || !core::is_valid_utf8(raw)) return std::nullopt;
  const std::optional<std::string_view> text = std::string_view(raw);
  if (!text || text->empty()) return std::nullopt;
  std::string_view digits = *text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || (digits.front() == '-' && text->front() == '+')) return std::nullopt;
  float value = 0.0f;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace vz::voices
