// The chat store's hot paths on a large chat. Targets (compare the pairs in one run):
// - an edit that changes one field of a chat of 1,000 messages and 100 rounds against one
//   serialisation of the same chat: ratio <= 2.3, and under 5 ms per edit (the synchronous chat
//   commands run on the main thread); the same with three 6 MiB reference data URLs, reported;
// - the chat view of a chat with 20 pictures and a warm describer against copying the chat alone:
//   ratio <= 3;
// - the level bars of a 3 s 48 kHz WAV against one pass summing absolute values: ratio <= 2.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>

#include "vz/app/state/chat_store.h"
#include "vz/app/chat/chat_view.h"
#include "vz/app/chat/chat_voice.h"
#include "vz/test/temp_dir.h"

namespace {

using namespace vz::app;
namespace fs = std::filesystem;

Chat large_chat(std::size_t big_pictures) {
  Chat chat;
  for (int i = 0; i < 1000; ++i) {
    Msg m{i % 2 ? Msg::Who::kUs : Msg::Who::kHer,
          "A message of ordinary length that talks about the look, the jaw and the light, number " + std::to_string(i),
          std::nullopt, false};
    if (big_pictures > 0 && i % 300 == 0) {
      m.pic = "data:image/jpeg;base64," + std::string(6u << 20, 'A');
      --big_pictures;
    }
    chat.messages.push_back(std::move(m));
  }
  for (std::uint32_t r = 1; r <= 100; ++r) {
    Round round;
    round.round = r;
    round.after = r * 10;
    round.crop = "crop" + std::to_string(r) + ".png";
    for (int p = 0; p < 4; ++p) round.pics.push_back("pic" + std::to_string(r) + "-" + std::to_string(p) + ".png");
    round.sides.assign(4, PicturePair{"l.png", "r.png"});
    round.list = {{"face.jaw", 2, "a sharper jaw", "jaw"}, {"skin.warmth", 1, "warmer skin", "skin"}};
    round.desc = {"a picture description", "another one"};
    round.kept = 1;
    chat.past.push_back(std::move(round));
  }
  chat.current = chat.past.back();
  chat.past.pop_back();
  return chat;
}

void edit_one_field(benchmark::State& bench, std::size_t big_pictures) {
  vz::test::TempDir dir;
  ChatStore store(dir.path());
  const Chat chat = large_chat(big_pictures);
  store.edit_chat("look", [&](Chat& c) { c = chat; });
  bool flag = false;
  for (auto _ : bench) {
    flag = !flag;
    store.edit_chat("look", [&](Chat& c) { c.stale = flag; });
  }
}

void BM_EditChat(benchmark::State& bench) { edit_one_field(bench, 0); }
BENCHMARK(BM_EditChat)->Unit(benchmark::kMillisecond);

void BM_WriteChatJson(benchmark::State& bench) {
  const Chat chat = large_chat(0);
  for (auto _ : bench) benchmark::DoNotOptimize(write_chat_json(chat));
}
BENCHMARK(BM_WriteChatJson)->Unit(benchmark::kMillisecond);

void BM_EditChatWithDataUrls(benchmark::State& bench) { edit_one_field(bench, 3); }
BENCHMARK(BM_EditChatWithDataUrls)->Unit(benchmark::kMillisecond);

void BM_WriteChatJsonWithDataUrls(benchmark::State& bench) {
  const Chat chat = large_chat(3);
  for (auto _ : bench) benchmark::DoNotOptimize(write_chat_json(chat));
}
BENCHMARK(BM_WriteChatJsonWithDataUrls)->Unit(benchmark::kMillisecond);

// A describer that has seen every picture already. Like the product's picture map it keys its
// trees by the path's text: ordering paths compares them component by component, which would make
// the fake, not the view, the cost measured.
struct WarmDescriber {
  std::mutex mutex;
  std::unordered_map<std::string, TileTree> cache;
  std::optional<TileTree> operator()(const fs::path& p) {
    std::lock_guard lock(mutex);
    auto it = cache.find(p.native());
    if (it == cache.end()) {
      const std::string name = p.filename().string();
      it = cache.emplace(p.native(), TileTree{"t-" + name, "f-" + name, nullptr, nullptr}).first;
    }
    return it->second;
  }
};

Chat picture_chat() {
  Chat chat;
  for (int i = 0; i < 20; ++i)
    chat.messages.push_back(Msg{Msg::Who::kHer, "words " + std::to_string(i), std::nullopt, false});
  for (std::uint32_t r = 1; r <= 5; ++r) {
    Round round;
    round.round = r;
    round.after = r;
    round.crop = "crop" + std::to_string(r) + ".png";
    for (int p = 0; p < 3; ++p) round.pics.push_back("pic" + std::to_string(r) + "-" + std::to_string(p) + ".png");
    round.kept = 1;
    if (r < 5)
      chat.past.push_back(std::move(round));
    else
      chat.current = std::move(round);
  }
  return chat;  // 5 crops and 15 variations: 20 pictures
}

void BM_ChatView(benchmark::State& bench) {
  vz::test::TempDir dir;
  auto describer = std::make_shared<WarmDescriber>();
  ChatStore store(dir.path(), [describer](const fs::path& p) { return (*describer)(p); });
  const Chat chat = picture_chat();
  store.edit_chat("look", [&](Chat& c) { c = chat; });
  benchmark::DoNotOptimize(chat_view(store, "look"));
  for (auto _ : bench) benchmark::DoNotOptimize(chat_view(store, "look"));
}
BENCHMARK(BM_ChatView);

void BM_CopyChat(benchmark::State& bench) {
  vz::test::TempDir dir;
  ChatStore store(dir.path());
  const Chat chat = picture_chat();
  store.edit_chat("look", [&](Chat& c) { c = chat; });
  for (auto _ : bench) benchmark::DoNotOptimize(store.copy_chat("look"));
}
BENCHMARK(BM_CopyChat);

std::vector<std::uint8_t> three_seconds() {
  std::vector<std::uint8_t> wav(44 + 2 * 3 * 48000);
  std::uint32_t x = 12345;
  for (std::size_t i = 44; i < wav.size(); ++i) {
    x = x * 1664525u + 1013904223u;
    wav[i] = static_cast<std::uint8_t>(x >> 24);
  }
  return wav;
}

void BM_WavBars(benchmark::State& bench) {
  const auto wav = three_seconds();
  for (auto _ : bench) benchmark::DoNotOptimize(wav_bars(wav));
}
BENCHMARK(BM_WavBars);

void BM_SumAbsolute(benchmark::State& bench) {
  const auto wav = three_seconds();
  for (auto _ : bench) {
    long sum = 0;
    for (std::size_t i = 44; i + 1 < wav.size(); i += 2) {
      sum += std::abs(static_cast<int>(static_cast<std::int16_t>(wav[i] | (wav[i + 1] << 8))));
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_SumAbsolute);

}  // namespace

BENCHMARK_MAIN();
