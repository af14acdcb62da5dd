#include <gtest/gtest.h>

#include "fakes/chat_rig.h"
#include "vz/app/chat/chat_picture_round.h"
#include "vz/core/base64.h"
#include "vz/app/state/chat_store.h"

namespace vz::app {
namespace {

using vz::core::Json;

std::string jpeg(std::uint8_t grey) {
  RgbPicture p{32, 40, std::vector<std::uint8_t>(32 * 40 * 3, grey)};
  auto bytes = *encode_look_jpeg(p, 90);
  return {bytes.begin(), bytes.end()};
}

vz::backend::FaceCrop crop(const std::string& bytes, Json meta = Json{{"x", 1}}) {
  return vz::backend::FaceCrop{std::vector<std::uint8_t>(bytes.begin(), bytes.end()), std::move(meta)};
}

std::string text_of(const std::optional<FacePhoto>& photo) {
  return photo ? std::string(photo->data.begin(), photo->data.end()) : "none";
}

// The decoded references of one picture request.
std::vector<std::string> refs_of(const Json& body) {
  std::vector<std::string> out;
  for (const Json& ref : body["refs"]) {
    const std::string url = ref.get<std::string>();
    auto bytes = vz::core::base64_decode(url.substr(url.find("base64,") + 7));
    out.emplace_back(bytes->begin(), bytes->end());
  }
  return out;
}

struct PictureRounds : test::ChatRig {
  const std::string front = jpeg(120);

  void SetUp() override {
    ChatRig::SetUp();
    std::lock_guard lock(stub.mutex);
    stub.draw = true;
  }
  PhotoSet photos(const std::string& look = "l1") {
    auto map = handle->app->chats->photos().lock();
    auto it = (*map)->find(look);
    return it == (*map)->end() ? PhotoSet{} : it->second;
  }
  bool has_photos(const std::string& look = "l1") {
    auto map = handle->app->chats->photos().lock();
    return (*map)->contains(look);
  }
  void front_set(const std::string& bytes, const std::string& look = "l1") {
    auto map = handle->app->chats->photos().lock();
    (**map)[look] = PhotoSet{FacePhoto{std::vector<std::uint8_t>(bytes.begin(), bytes.end()), Json{{"at", "set"}}},
                             std::nullopt, std::nullopt, 0};
  }
  // The picture requests from the `from`-th on, in the order of their descriptions.
  std::vector<Json> picture_bodies(std::size_t from = 0) {
    std::vector<Json> out;
    const auto all = posts("/v1/ai/picture");
    for (std::size_t i = from; i < all.size(); ++i) out.push_back(Json::parse(all[i].body));
    std::ranges::sort(out, [](const Json& a, const Json& b) { return a["desc"] < b["desc"]; });
    return out;
  }
  Answer photo(const std::string& angle, const std::string& look = "l1") {
    return run("chat_photo", Json{{"look", look}, {"angle", angle}});
  }
};

TEST_F(PictureRounds, PhotosOfTheLook) {
  backend->front_still = std::optional(crop(front));
  Answer a = photo("front");
  ASSERT_TRUE(a.ok) << a.body;
  EXPECT_EQ(a.body, R"({"tile":"describe/0.jpg","frame":"describe/1.jpg"})");
  EXPECT_TRUE(handle->app->describer->cache()->describe_cache_get("1.jpg"));
  EXPECT_EQ(text_of(photos().front), front);
  EXPECT_EQ(photos().front->info, (Json{{"x", 1}}));

  backend->turned_answer = std::optional(crop(jpeg(30)));
  ASSERT_TRUE(photo("left").ok);
  backend->turned_answer = std::optional(crop("not a picture"));
  EXPECT_EQ(photo("right").body, "null");  // no tiles, the photo kept all the same
  EXPECT_EQ(backend->turned_directions, (std::vector<float>{1.0f, -1.0f}));
  EXPECT_EQ(text_of(photos().left), jpeg(30));
  EXPECT_EQ(text_of(photos().right), "not a picture");

  // A new front photo starts a new set.
  ASSERT_TRUE(photo("front").ok);
  EXPECT_FALSE(photos().left);
  EXPECT_FALSE(photos().right);

  EXPECT_EQ(photo("Left").body, "No such angle (Left).");
  backend->turned_answer = std::unexpected(std::string("too dark"));
  EXPECT_EQ(photo("left"), (Answer{true, "null"}));
  backend->turned_answer = std::optional<vz::backend::FaceCrop>();
  EXPECT_EQ(photo("right"), (Answer{true, "null"}));
  backend->front_still = std::optional<vz::backend::FaceCrop>();
  EXPECT_EQ(photo("front"), (Answer{false, "Your face isn't in the picture right now."}));
  backend->front_still = std::unexpected(std::string("The camera isn't running."));
  EXPECT_EQ(photo("front"), (Answer{false, "The camera isn't running."}));
  EXPECT_EQ(photo("front", "default").body,
            "Default is you with no filter, so it can't be changed. Start a new look with +.");

  // A side photo without a set is answered but not kept.
  backend->turned_answer = std::optional(crop(jpeg(30)));
  EXPECT_TRUE(photo("left", "l2").body.starts_with(R"({"tile":)"));
  EXPECT_FALSE(has_photos("l2"));
}

constexpr const char* kJaw = R"({"id":"face.jaw","amount":1,"text":"jaw"})";
constexpr const char* kJaw2 = R"({"id":"face.jaw","amount":2,"text":"jaw"})";
constexpr const char* kNose = R"({"id":"face.nose","amount":1,"text":"nose"})";

std::string list(std::initializer_list<const char*> edits) {
  std::string out = "[";
  for (const char* e : edits) out += std::string(out.size() > 1 ? "," : "") + e;
  return out + "]";
}

TEST_F(PictureRounds, WithoutEditsNothingIsDrawn) {
  chat_file(
      R"({"messages":[],"round":2,"after":0,"crop":"crop2.png","pics":["r2_1.png"],"kept":1,"chosen":1,"stale":true,"seq":2})");
  front_set(front);
  Answer a = run("chat_pictures", Json{{"look", "l1"}});
  ASSERT_TRUE(a.ok) << a.body;
  Chat now = chat();
  EXPECT_FALSE(now.current.crop);
  ASSERT_EQ(now.past.size(), 1u);
  EXPECT_EQ(now.past[0].round, 2u);
  EXPECT_FALSE(now.chosen);
  EXPECT_FALSE(now.stale);
  EXPECT_EQ(now.seq, 2u);
  EXPECT_TRUE(posts("/v1/ai/picture").empty());
}

TEST_F(PictureRounds, TheFirstRoundFromTheLooksPhoto) {
  chat_file(std::string(R"({"messages":[{"who":"her","text":"a"},{"who":"us","text":"b"}],"transforms":)") +
            list({kJaw}) + R"(,"picture":"P","other":"O","stale":true,"chosen":1})");
  front_set(front);
  Answer a = run("chat_pictures", Json{{"look", "l1"}});
  ASSERT_TRUE(a.ok) << a.body;
  EXPECT_EQ(file_text("crop1.png"), front);
  EXPECT_EQ(file_text("r1_1.png"), "picture:front:P");
  EXPECT_EQ(file_text("r1_2.png"), "picture:front:O");
  Chat now = chat();
  const Round& r = now.current;
  EXPECT_EQ(r.round, 1u);
  EXPECT_EQ(r.crop, "crop1.png");
  EXPECT_EQ(r.at, (Json{{"at", "set"}}));
  EXPECT_EQ(r.pics, (std::vector<std::optional<std::string>>{"r1_1.png", "r1_2.png"}));
  EXPECT_EQ(r.base, 0u);
  EXPECT_FALSE(r.from);
  EXPECT_EQ(r.after, 2u);
  EXPECT_EQ(r.desc, (std::array<std::string, 2>{"P", "O"}));
  EXPECT_EQ(now.seq, 1u);
  EXPECT_FALSE(now.stale);
  EXPECT_FALSE(now.chosen);
  auto bodies = picture_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["kind"], "front");
  EXPECT_EQ(refs_of(bodies[0]), (std::vector<std::string>{front}));
  EXPECT_FALSE(photos().front);  // the round has it now
  EXPECT_EQ(Json::parse(a.body)["now"]["tile"], "t-crop1.png");
}

TEST_F(PictureRounds, TheLatestRoundsPhotoIsUsedAgain) {
  chat_file(std::string(R"({"messages":[],"transforms":)") + list({kJaw}) +
            R"(,"picture":"P","other":"O","seq":7,"past":[)"
            R"({"round":3,"after":0,"crop":"crop3.png","pics":[]},)"
            R"({"round":7,"after":0,"crop":"crop7a.png","pics":[]},)"
            R"({"round":7,"after":0,"crop":"crop7b.png","turns":["t7_l.png",null],"pics":[]}]})");
  file("crop3.png", "three");
  file("crop7a.png", "seven a");
  file("crop7b.png", "seven b");
  file("t7_l.png", "left seven");
  ASSERT_TRUE(run("chat_pictures", Json{{"look", "l1"}}).ok);
  EXPECT_EQ(file_text("crop8.png"), "seven b");
  EXPECT_EQ(chat().current.round, 8u);
  PhotoSet set = photos();
  EXPECT_FALSE(set.front);
  EXPECT_EQ(text_of(set.left), "left seven");
  EXPECT_FALSE(set.right);
  EXPECT_EQ(set.seq, 7u);
  EXPECT_TRUE(backend->turned_directions.empty());
}

TEST_F(PictureRounds, WhatARoundIsDrawnFrom) {
  struct Row {
    const char* name;
    std::string chat;
    std::vector<std::string> refs;  // of the first picture
    const char* kind;
    const char* changes;  // the "next" body's, or null
    std::optional<std::string> from;
    std::uint32_t base;
  } rows[] = {
      {"an edit added to the kept picture",
       std::string(R"({"transforms":)") + list({kJaw, kNose}) +
           R"(,"picture":"P","other":"O","seq":4,)"
           R"("round":4,"after":0,"crop":"crop4.png","pics":["r4_1.png","r4_2.png"],"kept":2,"list":)" +
           list({kJaw}) + "}",
       {"four two", "FRONT"},
       "next",
       R"([{"id":"face.nose","amount":1,"text":"nose"}])",
       "r4_2.png",
       4},
      {"an amount changed: on from the earlier picture",
       std::string(R"({"transforms":)") + list({kJaw2, kNose}) +
           R"(,"picture":"P","other":"O","seq":4,)"
           R"("round":4,"after":0,"crop":"crop4.png","pics":["r4_1.png","r4_2.png"],"kept":2,"list":)" +
           list({kJaw}) + R"(,"from":"r3_1.png","from_list":)" + list({kNose}) + "}",
       {"three one", "FRONT"},
       "next",
       R"([{"id":"face.jaw","amount":2,"text":"jaw"}])",
       "r3_1.png",
       4},
      {"an amount changed, nothing earlier",
       std::string(R"({"transforms":)") + list({kJaw2}) +
           R"(,"picture":"P","other":"O","seq":4,)"
           R"("round":4,"after":0,"crop":"crop4.png","pics":["r4_1.png","r4_2.png"],"chosen":2,"list":)" +
           list({kJaw}) + "}",
       {"FRONT", "four two"},
       "front",
       nullptr,
       std::nullopt,
       0},
      {"the look as it was, another chosen",
       std::string(R"({"transforms":)") + list({kJaw, kNose}) +
           R"(,"picture":"P","other":"O","seq":4,)"
           R"("round":4,"after":0,"crop":"crop4.png","pics":["r4_1.png","r4_2.png"],"kept":0,"chosen":2,"list":)" +
           list({kJaw}) + "}",
       {"FRONT"},
       "front",
       nullptr,
       std::nullopt,
       0},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string look = "k" + std::to_string(n++);
    chat_file(row.chat, look);
    file("r4_2.png", "four two", look);
    file("r3_1.png", "three one", look);
    front_set("FRONT", look);
    const std::size_t before = posts("/v1/ai/picture").size();
    Answer a = run("chat_pictures", Json{{"look", look}});
    ASSERT_TRUE(a.ok) << a.body;
    auto bodies = picture_bodies(before);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(refs_of(bodies[0]), row.refs);
    EXPECT_EQ(bodies[0]["kind"], row.kind);
    if (row.changes) EXPECT_EQ(bodies[0]["changes"].dump(), row.changes);
    Chat now = chat(look);
    EXPECT_EQ(now.current.round, 5u);
    EXPECT_EQ(now.current.from, row.from);
    EXPECT_EQ(now.current.base, row.base);
    if (row.from) EXPECT_FALSE(now.current.from_list.empty());
    EXPECT_EQ(now.past.back().round, 4u);
  }
}

TEST_F(PictureRounds, FailedPictures) {
  const std::string one_edit = std::string(R"({"transforms":)") + list({kJaw}) + R"(,"picture":"P","other":"O"})";
  chat_file(one_edit);
  front_set(front);
  {
    std::lock_guard lock(stub.mutex);
    stub.refused_descs = {"O"};
  }
  ASSERT_TRUE(run("chat_pictures", Json{{"look", "l1"}}).ok);
  EXPECT_EQ(chat().current.pics, (std::vector<std::optional<std::string>>{"r1_1.png", std::nullopt}));

  // Both refused: the first one's words, nothing recorded, the photo kept for the next try.
  chat_file(one_edit, "l2");
  front_set("photo two", "l2");
  {
    std::lock_guard lock(stub.mutex);
    stub.refused_descs = {"O", "P"};
  }
  Answer failed = run("chat_pictures", Json{{"look", "l2"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.body, "That picture couldn't be made (400: no P).");
  EXPECT_FALSE(chat("l2").current.crop);
  EXPECT_EQ(text_of(photos("l2").front), "photo two");
  {
    std::lock_guard lock(stub.mutex);
    stub.refused_descs.clear();
  }
  backend->front_still = std::unexpected(std::string("The camera isn't running."));
  ASSERT_TRUE(run("chat_pictures", Json{{"look", "l2"}}).ok);
  EXPECT_EQ(file_text("crop1.png", "l2"), "photo two");

  // No photo anywhere: the camera's words.
  chat_file(one_edit, "k9");
  EXPECT_EQ(run("chat_pictures", Json{{"look", "k9"}}), (Answer{false, "The camera isn't running."}));
  // The default look is refused and its photos are left alone.
  front_set("d", "default");
  EXPECT_FALSE(run("chat_pictures", Json{{"look", "default"}}).ok);
  EXPECT_EQ(text_of(photos("default").front), "d");
}

}  // namespace
}  // namespace vz::app
