#include "test_frames.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

namespace vz::web::test {
namespace {

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint32_t after_of(const std::string& query) {
  std::uint32_t after = 0;
  const std::size_t at = query.find("after=");
  if (at != std::string::npos) std::from_chars(query.data() + at + 6, query.data() + query.size(), after);
  return after;
}

std::string picture_type(const std::filesystem::path& file) {
  const std::string extension = file.extension().string();
  if (extension == ".png") return "image/png";
  if (extension == ".jpg" || extension == ".jpeg") return "image/jpeg";
  if (extension == ".mp4") return "video/mp4";
  return "application/octet-stream";
}

}  // namespace

std::vector<FrameRule> frame_rules_from_json(const vz::core::Json& rules) {
  std::vector<FrameRule> out;
  if (!rules.is_array()) return out;
  for (const auto& item : rules) {
    if (!item.is_object()) continue;
    FrameRule rule;
    rule.path = item.value("path", std::string());
    rule.status = item.value("status", 200);
    const std::string body = item.value("body", std::string("normal"));
    rule.body = body == "short" ? FrameRule::Body::kShort : body == "empty" ? FrameRule::Body::kEmpty : FrameRule::Body::kNormal;
    rule.delay = std::chrono::milliseconds(item.value("delayMs", 0));
    out.push_back(std::move(rule));
  }
  return out;
}

std::vector<std::uint8_t> synthetic_frame(std::uint32_t width, std::uint32_t height, std::uint32_t number) {
  std::vector<std::uint8_t> out;
  out.reserve(20 + std::size_t{width} * height * 4);
  for (std::uint32_t word : {width, height, number, 0u, 0u}) put_u32(out, word);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      for (std::uint8_t channel : {static_cast<std::uint8_t>(x * 255 / width), static_cast<std::uint8_t>(y * 255 / height),
                                   static_cast<std::uint8_t>(number * 16), std::uint8_t{255}})
        out.push_back(channel);
  return out;
}

vz::shell::FrameHandler test_frame_handler(std::filesystem::path pictures, std::vector<FrameRule> rules) {
  auto shared_rules = std::make_shared<const std::vector<FrameRule>>(std::move(rules));
  return [pictures = std::move(pictures), shared_rules](vz::shell::FrameRequest request) {
    FrameRule rule{request.path()};
    for (const FrameRule& candidate : *shared_rules)
      if (candidate.path == request.path()) rule = candidate;

    std::vector<std::uint8_t> body;
    std::string type;
    if (request.path() == "/next") {
      type = "application/octet-stream";
      if (rule.status == 200) body = synthetic_frame(64, 48, after_of(request.query()) + 1);
    } else {
      const std::filesystem::path name = std::filesystem::path(request.path()).filename();
      const std::filesystem::path file = pictures / name;
      std::ifstream in(file, std::ios::binary);
      if (request.path() != "/pictures/" + name.string() || name.string().starts_with(".") || !in) {
        if (rule.status == 200) rule.status = 404;
      } else {
        body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        type = picture_type(file);
      }
    }
    if (rule.status != 200 || rule.body == FrameRule::Body::kEmpty) body.clear();
    if (rule.body == FrameRule::Body::kShort && body.size() > 1) body.resize(body.size() / 2);

    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "no-store"}};
    if (rule.delay.count() == 0) {
      request.finish(rule.status, type, std::move(body), headers);
      return;
    }
    std::thread([request = std::move(request), rule, type, body = std::move(body), headers]() mutable {
      std::this_thread::sleep_for(rule.delay);
      request.finish(rule.status, type, std::move(body), headers);
    }).detach();
  };
}

}  // namespace vz::web::test
