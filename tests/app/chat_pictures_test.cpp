#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>

#include "cloud_stub.h"
#include "fakes/fake_clouds.h"
#include "vz/app/pictures/chat_pictures.h"
#include "vz/app/state/language.h"
#include "vz/core/base64.h"
#include "vz/test/temp_dir.h"

namespace vz::app {
namespace {

using test::FakeAiCloud;
using vz::core::Json;
using Bytes = std::vector<std::uint8_t>;

Bytes png_of(std::uint32_t width, std::uint32_t height, bool alpha = false) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  const std::size_t channels = alpha ? 4 : 3;
  Bytes pixels(std::size_t{width} * height * channels);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
  Bytes out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr));
  out.resize(size);
  return out;
}

// The bytes of a "data:<type>;base64,..." reference, and its type.
std::pair<std::string, Bytes> data_url(const Json& ref) {
  const std::string text = ref.get<std::string>();
  const std::size_t comma = text.find(";base64,");
  return {text.substr(5, comma - 5), vz::core::base64_decode(text.substr(comma + 8)).value()};
}

bool has_marker(const Bytes& jpeg, std::uint8_t marker) {
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == marker) return true;
  }
  return false;
}

struct Pictures : ::testing::Test {
  void SetUp() override {
    setenv("LANGUAGE", "en", 1);
    (void)ui_bundles();
  }
  FakeAiCloud relay;
  std::vector<std::string> fetched;
  std::vector<std::chrono::milliseconds> waits;
  PictureFetch fetch = [this](const std::string& url) -> std::expected<Bytes, std::string> {
    fetched.push_back(url);
    return Bytes{'u', 'r', 'l'};
  };
  PictureClock clock{[] { return std::int64_t{1'700'043'207}; },
                     [this](std::chrono::milliseconds wait) { waits.push_back(wait); }};

  std::expected<DrawnPicture, std::string> draw(PictureJob job = {}) { return make_picture(job, relay, fetch, clock); }
};

const Json kPicture = Json::parse(R"({"data":[{"b64_json":"cGlj"}],"usage":{"cost":0.25}})");
Json reason(std::string text) { return Json{{"error", {{"message", std::move(text)}}}}; }

TEST_F(Pictures, StatusesRetriesAndWaits) {
  const std::string long_reason(500, 'x');
  struct Case {
    const char* name;
    std::vector<std::pair<int, Json>> answers;  // status -1: a transport failure with that text
    std::string result;                         // "pic": the picture came
    std::size_t requests;
    std::size_t waits;
  };
  const Case cases[] = {
      {"seed refused twice",
       {{400, reason("Unsupported parameter: seed")}},
       "That picture couldn't be made (400: Unsupported parameter: seed).",
       2,
       0},
      {"seed refused, then drawn", {{400, reason("SEED not allowed")}, {200, kPicture}}, "pic", 2, 0},
      {"busy twice", {{429, reason("Rate limited")}}, "That picture couldn't be made (429: Rate limited).", 2, 1},
      {"busy with a policy word", {{429, reason("content policy")}}, "Vesmor wouldn't make that picture.", 2, 1},
      {"busy, then drawn", {{503, Json::object()}, {200, kPicture}}, "pic", 2, 1},
      {"busy, then unreachable", {{408, Json::object()}, {-1, "cloud down"}}, "cloud down", 2, 1},
      {"off", {{503, Json{{"error", "off"}}}}, "Describing isn't available on this service.", 1, 0},
      {"slow", {{429, Json{{"error", "slow"}}}}, "That's a lot at once. Try again in a minute.", 1, 0},
      {"budget", {{402, Json::object()}}, "This month's describe budget is used up.", 1, 0},
      {"moderation", {{403, reason("Flagged by Moderation")}}, "Vesmor wouldn't make that picture.", 1, 0},
      {"key refused", {{401, reason("bad key")}}, "OpenRouter turned the key down.", 1, 0},
      {"no reason", {{418, Json::object()}}, "That picture couldn't be made (418: no reason given).", 1, 0},
      {"long reason",
       {{400, reason(long_reason)}},
       "That picture couldn't be made (" + std::string("400: ") + std::string(155, 'x') + ").",
       1,
       0},
      {"unreachable twice", {{-1, "first"}, {-1, "second"}}, "second", 2, 1},
      {"unreachable with no words", {{-1, ""}, {-1, ""}}, "That didn't come back.", 2, 1},
      {"unreachable, then drawn", {{-1, "first"}, {200, kPicture}}, "pic", 2, 1},
      {"no picture", {{200, Json::object()}}, "No picture came back.", 1, 0},
      {"no picture, a reason", {{200, reason("safety system")}}, "Vesmor wouldn't make that picture.", 1, 0},
      {"neither form", {{200, Json::parse(R"({"data":[{"x":1}]})")}}, "No picture came back.", 1, 0},
      {"bad base64", {{200, Json::parse(R"({"data":[{"b64_json":"cGl"}]})")}}, "The picture didn't decode.", 1, 0},
  };
  for (const Case& c : cases) {
    relay.replies.clear();
    relay.sent.clear();
    waits.clear();
    for (const auto& [status, value] : c.answers) {
      if (status < 0) {
        relay.fail(value.get<std::string>());
      } else {
        relay.answer(static_cast<std::uint16_t>(status), value);
      }
    }
    auto got = draw();
    EXPECT_EQ(got ? std::string("pic") : got.error(), c.result) << c.name;
    EXPECT_EQ(relay.sent.size(), c.requests) << c.name;
    EXPECT_EQ(waits.size(), c.waits) << c.name;
    for (auto wait : waits) EXPECT_EQ(wait, std::chrono::milliseconds(2000)) << c.name;
  }
}

TEST_F(Pictures, TheSeedAndTheBody) {
  relay.answer(400, reason("Unsupported parameter: seed"));
  relay.answer(200, kPicture);
  PictureJob job;
  job.request = Json{{"prompt", "fuller brows"}, {"seed", 1}, {"size", "1024"}};
  job.index = 2;
  job.base = 7;
  auto got = draw(job);
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(relay.sent.size(), 2u);
  EXPECT_TRUE(relay.sent[0].picture);
  // The caller's keys stay where they were; "seed" is replaced in place, "refs" appended.
  EXPECT_EQ(relay.sent[0].body.dump(), R"({"prompt":"fuller brows","seed":432079,"size":"1024","refs":[]})");
  EXPECT_EQ(relay.sent[1].body["seed"], nullptr);
  EXPECT_EQ(job.request["seed"], 1);
  EXPECT_EQ(got->bytes, (Bytes{'p', 'i', 'c'}));
  EXPECT_DOUBLE_EQ(got->cost, 0.25);

  // Before 1970 the time part is 0.
  clock.unix_seconds = [] { return std::int64_t{-5}; };
  relay.sent.clear();
  ASSERT_TRUE(draw(job));
  EXPECT_EQ(relay.sent[0].body["seed"], 9);
}

TEST_F(Pictures, TheFormsOfThePicture) {
  struct Case {
    const char* answer;
    std::string result;
    double cost;
  };
  const Case cases[] = {
      {R"({"data":[{"b64_json":"data:image/png;base64,cGlj"}],"usage":{"cost":3}})", "pic", 3},
      {R"({"data":[{"b64_json":" \n cGlj\r\n "}],"usage":{"cost":"1"}})", "pic", 0},
      {R"({"data":[{"url":"data:image/png;base64,cGlj"}]})", "pic", 0},
      {R"({"data":[{"url":"data:image/png;base64, cGlj"}]})", "The picture didn't decode.", 0},
      {R"({"data":[{"url":"https://files.test/p.png"}]})", "url", 0},
      {R"({"data":[{"b64_json":7,"url":"https://files.test/q.png"}]})", "url", 0},
  };
  for (const Case& c : cases) {
    relay.replies.clear();
    relay.answer(200, Json::parse(c.answer));
    auto got = draw();
    EXPECT_EQ(got ? std::string(got->bytes.begin(), got->bytes.end()) : got.error(), c.result) << c.answer;
    if (got) {
      EXPECT_DOUBLE_EQ(got->cost, c.cost) << c.answer;
    }
  }
  EXPECT_EQ(fetched, (std::vector<std::string>{"https://files.test/p.png", "https://files.test/q.png"}));
}

TEST_F(Pictures, ReferencesGoAsDataUrlsAndLargePngsAsJpeg) {
  const Bytes square = png_of(1024, 1024);
  const Bytes wide = png_of(1025, 600, true);
  const Bytes jpeg = encode_look_jpeg(decode_picture(png_of(8, 8)).value(), 88).value();
  const Bytes tiny{0x42};
  const Bytes broken_big = [] {
    Bytes b = png_of(4, 4);
    b[18] = 0x08;  // the header now claims 2052 px wide, and its checksum is wrong
    return b;
  }();
  relay.answer(200, kPicture);
  PictureJob job;
  job.refs = {square, wide, jpeg, tiny, broken_big};
  ASSERT_TRUE(draw(job));
  const Json& refs = relay.sent.at(0).body["refs"];
  ASSERT_EQ(refs.size(), 5u);
  EXPECT_EQ(data_url(refs[0]), (std::pair{std::string("image/png"), square}));
  auto [type, sent] = data_url(refs[1]);
  EXPECT_EQ(type, "image/jpeg");
  EXPECT_TRUE(has_marker(sent, 0xC0));  // re-encoded as a baseline JPEG
  auto back = decode_picture(sent);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 1025u);
  EXPECT_EQ(back->height, 600u);
  EXPECT_EQ(data_url(refs[2]), (std::pair{std::string("image/jpeg"), jpeg}));
  EXPECT_EQ(data_url(refs[3]), (std::pair{std::string("image/png"), tiny}));
  EXPECT_EQ(data_url(refs[4]), (std::pair{std::string("image/png"), broken_big}));  // sent as it came
}

TEST_F(Pictures, RefusalsAndFailureWords) {
  EXPECT_TRUE(is_chat_refusal("Describing isn't available on this service."));
  EXPECT_TRUE(is_chat_refusal("This month's describe budget is used up."));
  EXPECT_TRUE(is_chat_refusal("That's a lot at once. Try again in a minute."));
  EXPECT_FALSE(is_chat_refusal("That's a lot at once. Try again in a minute. "));
  EXPECT_FALSE(is_chat_refusal("chat-off"));

  for (const char* refused :
       {"SAFETY check", "Content Policy", "moderation", "was refused", "Blocked", "PROHIBITED", "sensitive content",
        "BLOC\xe2\x84\xaa"
        "ED"}) {
    EXPECT_EQ(picture_failure_text(std::string("502: ") + refused), "Vesmor wouldn't make that picture.") << refused;
  }
  // 160 characters, not bytes, of the text as it came.
  const std::string accented = std::string(159, 'A') + "\xc3\x89\xc3\x89";
  EXPECT_EQ(picture_failure_text(accented), "That picture couldn't be made (" + std::string(159, 'A') + "\xc3\x89).");
  // The page's words; what went wrong goes to the log.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(picture_download_error(vz::collect::CloudError::unreachable("timed out")),
            "The picture didn't download. Try again in a minute.");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Vesmor: chat: a picture didn't download: can't reach the server: timed out\n");
}

TEST_F(Pictures, AddressesAreFetchedThroughTheCloudClient) {
  vz::test::CloudStub stub;
  vz::test::TempDir dir;
  auto cloud = vz::collect::Cloud::open_for_tests(stub.base_url(), dir.path(), vz::collect::CloudLimits{});
  {
    std::lock_guard lock(stub.mutex);
    stub.files["p.png"] = "png bytes";
  }
  fetch = [&](const std::string& url) { return fetch_picture(*cloud, url); };

  relay.answer(200, Json{{"data", {{{"url", stub.storage.url("/files/p.png")}}}}});
  auto got = draw();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(std::string(got->bytes.begin(), got->bytes.end()), "png bytes");

  // Over 40 MiB, as declared or as counted while reading a body of no declared length.
  const std::string too_large = "The picture didn't download. Try again in a minute.";
  const std::size_t cap = std::size_t{40} << 20;
  vz::test::RawResponder declared("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(cap + 1) +
                                  "\r\nContent-Type: image/png\r\n\r\nabc");
  vz::test::RawResponder endless("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n" +
                                 std::string(cap + 1, 'c'));
  vz::test::RawResponder at_cap("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n" +
                                std::string(cap, 'c'));
  for (const auto* host : {&declared, &endless}) {
    relay.replies.clear();
    relay.answer(200, Json{{"data", {{{"url", host->url("/p.png")}}}}});
    EXPECT_EQ(draw().error(), too_large);
  }
  relay.replies.clear();
  relay.answer(200, Json{{"data", {{{"url", at_cap.url("/p.png")}}}}});
  got = draw();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->bytes.size(), cap);

  // Another scheme goes nowhere.
  const std::size_t before = stub.storage.requests().size() + stub.api.requests().size();
  relay.replies.clear();
  relay.answer(200, Json{{"data", {{{"url", "file:///etc/passwd"}}}}});
  auto refused = draw();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The picture didn't download. Try again in a minute.");
  EXPECT_EQ(stub.storage.requests().size() + stub.api.requests().size(), before);
}

TEST_F(Pictures, DecodingAndEncoding) {
  const std::string decode_error = "The picture didn't decode.";
  // PNG with alpha comes out as RGB.
  auto rgba = decode_picture(png_of(3, 2, true));
  ASSERT_TRUE(rgba);
  EXPECT_EQ(rgba->width, 3u);
  EXPECT_EQ(rgba->height, 2u);
  ASSERT_EQ(rgba->rgb.size(), 18u);
  EXPECT_EQ(rgba->rgb[3], static_cast<std::uint8_t>(4 * 7));  // the second pixel's red, its alpha dropped

  RgbPicture grey{16, 8, Bytes(16 * 8 * 3, 128)};
  RgbPicture noisy{16, 8, Bytes(16 * 8 * 3)};
  for (std::size_t i = 0; i < noisy.rgb.size(); ++i) noisy.rgb[i] = static_cast<std::uint8_t>(i * 97 % 251);
  auto jpeg = encode_look_jpeg(grey, 95);
  ASSERT_TRUE(jpeg) << jpeg.error();
  EXPECT_TRUE(has_marker(*jpeg, 0xC0));   // baseline
  EXPECT_FALSE(has_marker(*jpeg, 0xC2));  // not progressive
  const std::string icc = "ICC_PROFILE";
  EXPECT_NE(std::search(jpeg->begin(), jpeg->end(), icc.begin(), icc.end()), jpeg->end());
  auto back = decode_picture(*jpeg);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 16u);
  EXPECT_EQ(back->height, 8u);
  for (std::uint8_t v : back->rgb) EXPECT_NEAR(v, 128, 2);
  EXPECT_LT(encode_look_jpeg(noisy, 10)->size(), encode_look_jpeg(noisy, 95)->size());
  EXPECT_FALSE(encode_look_jpeg(RgbPicture{4, 4, Bytes(5)}, 90));

  const Bytes small = png_of(2, 2);
  for (const Bytes& bad : {Bytes{}, Bytes{0xFF, 0xD8}, Bytes{'G', 'I', 'F', '8', '9', 'a'},
                           Bytes(small.begin(), small.begin() + 40), png_of(16385, 1), png_of(1, 16385)}) {
    auto got = decode_picture(bad);
    ASSERT_FALSE(got) << bad.size();
    EXPECT_EQ(got.error(), decode_error);
  }
}

}  // namespace
}  // namespace vz::app
