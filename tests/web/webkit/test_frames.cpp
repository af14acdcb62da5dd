#include "test_frames.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>

namespace vz::web::test {
namespace {

constexpr std::chrono::milliseconds kFramePace{33};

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

FrameRule rule_from_json(const vz::core::Json& item) {
  FrameRule rule;
  rule.path = item.value("path", std::string());
  rule.status = item.value("status", 200);
  const std::string body = item.value("body", std::string("normal"));
  rule.body = body == "short"   ? FrameRule::Body::kShort
              : body == "empty" ? FrameRule::Body::kEmpty
                                : FrameRule::Body::kNormal;
  if (item.contains("delayMs")) rule.delay = std::chrono::milliseconds(item.value("delayMs", 0));
  rule.width = std::min<std::uint32_t>(item.value("width", 64u), 4096);
  rule.height = std::min<std::uint32_t>(item.value("height", 48u), 4096);
  if (item.contains("number")) rule.number = item.value("number", 0u);
  return rule;
}

// What the handler answers: its rules and the steps of a sequence still to come. Touched on the
// main thread only (the scheme's requests arrive there).
struct Script {
  std::vector<FrameRule> rules;
  std::deque<FrameRule> sequence;
};

// An answer held back by a rule's delay.
struct Delayed {
  vz::shell::FrameRequest request;
  int status;
  std::string type;
  std::vector<std::uint8_t> body;
  std::vector<std::pair<std::string, std::string>> headers;
};

std::string unescaped(const std::string& text) {
  gchar* plain = g_uri_unescape_string(text.c_str(), nullptr);
  std::string out = plain ? plain : "";
  g_free(plain);
  return out;
}

}  // namespace

std::vector<FrameRule> frame_rules_from_json(const vz::core::Json& rules) {
  std::vector<FrameRule> out;
  if (!rules.is_array()) return out;
  for (const auto& item : rules)
    if (item.is_object()) out.push_back(rule_from_json(item));
  return out;
}

std::vector<std::uint8_t> synthetic_frame(std::uint32_t width, std::uint32_t height, std::uint32_t number) {
  static constexpr std::uint8_t kBars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                               {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
  const std::size_t row_bytes = std::size_t{width} * 4;
  std::vector<std::uint8_t> out;
  out.reserve(20 + row_bytes * height);
  for (std::uint32_t word : {width, height, number, 0u, 0u}) put_u32(out, word);
  std::vector<std::uint8_t> band(row_bytes), bars(row_bytes);
  for (std::uint32_t x = 0; x < width; ++x) {
    const std::uint8_t* bar = kBars[std::size_t{x} * 8 / std::max<std::uint32_t>(width, 1)];
    const std::uint8_t band_pixel[4] = {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8), 128,
                                        255};
    const std::uint8_t bar_pixel[4] = {bar[0], bar[1], bar[2], 255};
    std::copy(band_pixel, band_pixel + 4, band.begin() + x * 4);
    std::copy(bar_pixel, bar_pixel + 4, bars.begin() + x * 4);
  }
  const std::uint32_t band_rows = std::max<std::uint32_t>(height / 8, 1);
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto& row = y < band_rows ? band : bars;
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

vz::shell::FrameHandler test_frame_handler(std::filesystem::path pictures, std::vector<FrameRule> rules) {
  auto script = std::make_shared<Script>();
  script->rules = std::move(rules);
  return [pictures = std::move(pictures), script](vz::shell::FrameRequest request) {
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Access-Control-Allow-Origin", std::string(vz::shell::kAppOrigin)}, {"Cache-Control", "no-store"}};
    if (request.path() == "/_script") {
      auto parsed = vz::core::parse_json(unescaped(request.query()));
      if (!parsed || !parsed->is_object()) {
        request.finish(400, "text/plain", {}, headers);
        return;
      }
      script->rules = frame_rules_from_json(parsed->value("rules", vz::core::Json::array()));
      script->sequence.clear();
      for (FrameRule& step : frame_rules_from_json(parsed->value("sequence", vz::core::Json::array()))) {
        step.path = "/next";
        script->sequence.push_back(std::move(step));
      }
      request.finish(204, "", {}, headers);
      return;
    }

    FrameRule rule{request.path()};
    if (request.path() == "/next" && !script->sequence.empty()) {
      rule = script->sequence.front();
      script->sequence.pop_front();
    } else {
      for (const FrameRule& candidate : script->rules)
        if (candidate.path == request.path()) rule = candidate;
    }

    std::vector<std::uint8_t> body;
    std::string type;
    std::chrono::milliseconds delay{0};
    if (request.path() == "/next") {
      type = "application/octet-stream";
      delay = rule.delay.value_or(kFramePace);
      if (rule.status == 200)
        body = synthetic_frame(rule.width, rule.height, rule.number.value_or(after_of(request.query()) + 1));
    } else {
      delay = rule.delay.value_or(std::chrono::milliseconds(0));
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

    if (delay.count() == 0) {
      request.finish(rule.status, type, std::move(body), headers);
      return;
    }
    // Later on the main loop, never from another thread: a request still waiting when the window
    // goes is simply never answered (and never reaches a queue that is gone).
    auto* later = new Delayed{std::move(request), rule.status, std::move(type), std::move(body), headers};
    g_timeout_add(
        static_cast<guint>(delay.count()),
        [](gpointer data) -> gboolean {
          std::unique_ptr<Delayed> answer(static_cast<Delayed*>(data));
          answer->request.finish(answer->status, answer->type, std::move(answer->body), answer->headers);
          return G_SOURCE_REMOVE;
        },
        later);
  };
}

}  // namespace vz::web::test
