#include <gtest/gtest.h>

#include "vz/app/state/chat_file.h"

namespace vz::app {
namespace {

constexpr std::string_view kEmptyChat =
    R"({"messages":[],"transforms":[],"picture":"","other":"","round":0,"after":0,"crop":null,)"
    R"("at":null,"pics":[],"turns":[null,null],"sides":[],"list":[],"desc":["",""],"from":null,)"
    R"("from_list":[],"kept":null,"base":null,"back":null,"past":[],"chosen":null,"stale":false,)"
    R"("resides":false,"seq":0,"making":false,"last_send":"","voice_rounds":[],"vseq":0,)"
    R"("filters":[],"live":null,"making_for":null})";

// Every record and form once, keys in writing order.
constexpr std::string_view kRichChat =
    R"({"messages":[{"who":"her","text":"make my jaw \"sharper\"","pic":"ref.png"},)"
    R"({"who":"us","text":"Here","err":true},{"who":"us","text":"é ok"}],)"
    R"("transforms":[{"id":"face.jaw","amount":-2,"text":"a softer jaw","region":"jaw"}],)"
    R"("picture":"a face","other":"more","round":7,"after":3,"crop":"crop7.png",)"
    R"("at":{"z":1,"a":[2,3]},"pics":["p1.png",null],"turns":["l.png",null],)"
    R"("sides":[["s1l.png","s1r.png"],[null,null]],"list":[{"id":"hair.density","amount":3,"text":"t","region":"hair"}],)"
    R"("desc":["d1","d2"],"from":"old.png","from_list":[],"kept":0,"base":5,"back":null,)"
    R"("past":[{"round":5,"after":1,"crop":"c5.png","at":"text","pics":["q.png"],"turns":[null,null],)"
    R"("sides":[],"list":[],"desc":["",""],"from":null,"from_list":[],"kept":1,"base":null,"back":7}],)"
    R"("chosen":18446744073709551615,"stale":true,"resides":false,"seq":4294967295,"making":true,)"
    R"("last_send":"s1","voice_rounds":[{"round":2,"after":3,"brief":"warm","name":"Ann",)"
    R"("from":[1,0],"samples":[{"file":"v2-0.wav","bars":[3,24,255],"recipe":{"b":1,"a":2}}],)"
    R"("failed":null,"picked":0,"voice":null,"job":"j1","until":1700000000,"asked":true,"asks":2}],)"
    R"("vseq":2,"filters":[{"round":5,"i":1,"model":"/m/a.bin"}],"live":[5,1],"making_for":[7,2]})";

TEST(ChatFile, TheEmptyChatIsWrittenWithEveryKey) {
  EXPECT_EQ(write_chat_json(Chat{}), kEmptyChat);
  auto read = read_chat("{}");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, Chat{});
  EXPECT_EQ(write_chat_json(*read), kEmptyChat);
}

TEST(ChatFile, ARichChatReadsAndWritesBackByteForByte) {
  auto read = read_chat(kRichChat);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(write_chat_json(*read), kRichChat);
  EXPECT_EQ(read->current.kept, 0u);
  EXPECT_FALSE(read->current.has_valid_kept());
  EXPECT_TRUE(read->past[0].has_valid_kept());
  EXPECT_EQ(read->messages[0].pic, "ref.png");
  EXPECT_FALSE(read->messages[2].pic);
  EXPECT_EQ(read->live, RoundIndex(5, 1));
}

TEST(ChatFile, KeysInAnyOrderAreWrittenInTheirOwnOrderAndUnknownOnesGo) {
  auto read = read_chat(R"( {"zzz":1,"transforms":[{"region":"r","text":"t","amount":1,"id":"x","extra":[]}],)"
                        R"("messages":[{"text":"hi","who":"us","err":false,"mood":"ok"}],"kept":2,"crop":"c.png"} )");
  ASSERT_TRUE(read) << read.error();
  const std::string out = write_chat_json(*read);
  EXPECT_NE(out.find(R"("messages":[{"who":"us","text":"hi"}])"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("transforms":[{"id":"x","amount":1,"text":"t","region":"r"}])"), std::string::npos);
  EXPECT_NE(out.find(R"("crop":"c.png")"), std::string::npos);
  EXPECT_NE(out.find(R"("kept":2)"), std::string::npos);
  for (const char* gone : {"zzz", "extra", "mood", "err"}) EXPECT_EQ(out.find(gone), std::string::npos) << gone;
}

TEST(ChatFile, AtIsWrittenBackAsItWasRead) {
  for (const char* at : {R"({"b":1,"a":{"y":2,"x":[1.5,"s"]}})", "12", "-3", R"("text")", "2.5", "true"}) {
    SCOPED_TRACE(at);
    auto read = read_chat(std::string(R"({"at":)") + at + "}");
    ASSERT_TRUE(read) << read.error();
    const std::string out = write_chat_json(*read);
    EXPECT_NE(out.find(std::string(R"("at":)") + at + R"(,"pics")"), std::string::npos) << out;
  }
}

TEST(ChatFile, UnreadableFilesGiveNoChat) {
  const char* cases[] = {
      "",
      "   ",
      "[]",
      R"({"seq":2.0})",
      R"({"seq":1e2})",
      R"({"after":-1})",
      R"({"seq":4294967296})",
      R"({"vseq":null})",
      R"({"stale":null})",
      R"({"picture":3})",
      R"({"turns":[null,null,null]})",
      R"({"turns":[null]})",
      R"({"desc":["a"]})",
      R"({"live":[1,2,3]})",
      R"({"live":[-1,2]})",
      R"({"messages":[{"who":"them","text":"x"}]})",
      R"({"messages":[{"who":"her"}]})",
      R"({"messages":[{"text":"x"}]})",
      R"({"messages":[{"who":"her","text":"x","pic":null}]})",
      R"({"transforms":[{"id":"a","text":"t"}]})",
      R"({"transforms":[{"id":"a","amount":2147483648,"text":"t"}]})",
      R"({"past":[{"kept":-1}]})",
      R"({"voice_rounds":[{"samples":[{"bars":[256]}]}]})",
      R"({"voice_rounds":[{"samples":[{"recipe":[]}]}]})",
      R"({"seq":1,"seq":2})",
      R"({"past":[{"round":1,"round":1}]})",
      R"({} x)",
      R"({"seq":1)",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(read_chat(text)) << text;
  }
}

TEST(ChatFile, MissingKeysTakeTheirDefaults) {
  auto read = read_chat(R"({"messages":[{"who":"her","text":"a"}],"seq":3,"voice_rounds":[{}]})");
  ASSERT_TRUE(read) << read.error();
  Chat expected;
  expected.messages.push_back(Msg{Msg::Who::kHer, "a", std::nullopt, false});
  expected.seq = 3;
  expected.voice_rounds.emplace_back();
  EXPECT_EQ(*read, expected);
  EXPECT_EQ(read->voice_rounds[0].asks, 0u);
  EXPECT_FALSE(read->voice_rounds[0].from);
}

}  // namespace
}  // namespace vz::app
