#include "vz/collect/select/select.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

#include "track_fixture.h"
#include "vz/collect/select/windows.h"
#include "vz/core/splitmix64.h"

namespace vz::collect {
namespace {

using test::SegmentDef;
using test::steady_track;

const std::map<std::string, double> kZeroRejected{
    {"edit_frame", 0}, {"head_lost", 0}, {"segment", 0}, {"untracked", 0}};

SelectPart call_part(Track track, std::uint64_t number = 0, const char* name = "call",
                     std::vector<const char*> bins = {}) {
  const double seconds = static_cast<double>(track.n) / track.fps;
  return SelectPart{test::segments_doc({SegmentDef{name, 0, seconds, std::move(bins)}}), number, std::move(track),
                    seconds};
}

Screening screen(RecordingKind kind, std::vector<SelectPart> parts) { return find_candidates("rec", kind, parts); }

TEST(Screening, NoPartsGiveTheEmptyTallies) {
  const Windows windows = select_windows("rec", RecordingKind::kCollect, {}, std::nullopt, std::nullopt);
  EXPECT_EQ(windows.rejected, kZeroRejected);
  EXPECT_EQ(windows.seconds, 0);
  EXPECT_EQ(windows.tracked_s, 0);
  EXPECT_EQ(windows.fps, 30);
  EXPECT_EQ(windows.select, "mac-select-1");
  EXPECT_TRUE(windows.windows.empty());
  EXPECT_FALSE(windows.place);
}

TEST(Screening, APartOutsideTheFrameRatesIsRefusedWhole) {
  struct Row {
    double fps;
    bool accepted;
  };
  for (const Row row : {Row{28.99, false}, Row{29.0, true}, Row{31.0, true}, Row{31.01, false}}) {
    SCOPED_TRACE(row.fps);
    std::vector<SelectPart> parts{SelectPart{core::Json::object(), 3, steady_track(10, row.fps), 12.5}};
    testing::internal::CaptureStderr();
    const Screening s = screen(RecordingKind::kGuided, std::move(parts));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.tallies.seconds, 12.5);
    if (row.accepted) {
      EXPECT_EQ(s.tallies.fps, row.fps);
      EXPECT_DOUBLE_EQ(s.tallies.tracked_s, 10 / row.fps);
      EXPECT_EQ(s.tallies.rejected, kZeroRejected);
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(s.tallies.fps, 30);
      EXPECT_EQ(s.tallies.rejected.at("fps"), 12.5);
      EXPECT_EQ(err,
                fmt::format("vz-collect select: rec part 3 is at {:.2f} fps, not 29-31: nothing selected from it\n",
                            row.fps));
    }
  }
  // No track, or one whose columns fall short of n: untracked, whole.
  Track short_track = steady_track(130);
  short_track.cols.motion.pop_back();
  const Screening none = screen(RecordingKind::kGuided, {SelectPart{core::Json::object(), 0, std::nullopt, 4},
                                                         SelectPart{core::Json::object(), 1, short_track, 5}});
  EXPECT_EQ(none.tallies.rejected.at("untracked"), 9);
}

// Tracked seconds count the frames with the face followed. A head model that finds a head box in
// every frame gives rows without a face; a take made only of those is one Vesmor couldn't follow,
// not a short one.
TEST(Screening, TrackedSecondsAreThoseWithTheFaceFollowed) {
  struct Row {
    const char* what;
    std::size_t faced;  // frames from the start with the face followed
    double tracked_s;
  };
  for (const Row& row : {Row{"no face, a head box in every frame", 0, 0.0}, Row{"the face in half of it", 240, 8.0},
                         Row{"the face throughout", 480, 16.0}}) {
    SCOPED_TRACE(row.what);
    Track track = steady_track(480);
    for (std::size_t i = row.faced; i < track.n; ++i) {
      track.cols.face[i] = false;
      track.cols.yaw[i].reset();
      track.cols.pitch[i].reset();
      track.cols.roll[i].reset();
      track.cols.face_h[i] = 0;
    }
    const Windows windows =
        select_windows("rec", RecordingKind::kGuided, std::vector{call_part(track)}, std::nullopt, std::nullopt);
    EXPECT_EQ(windows.seconds, 16.0);
    EXPECT_EQ(windows.tracked_s, row.tracked_s);
    if (row.faced == 0) {
      EXPECT_TRUE(windows.windows.empty());
      EXPECT_EQ(unusable_reason(windows), "Vesmor couldn't follow your face in it (16 s, none of it followed)");
    }
  }
}

TEST(Screening, StepsEveryFifteenFramesWhileAWholeStretchFits) {
  // Kind collect counts only "call" segments: every step is rejected as "segment", 0.5 s each.
  for (const auto& [frames, steps] : {std::pair{120, 0}, std::pair{121, 1}, std::pair{136, 2}}) {
    const Screening s = screen(RecordingKind::kCollect, {call_part(steady_track(frames), 0, "intro")});
    EXPECT_EQ(s.tallies.rejected.at("segment"), 0.5 * steps) << frames;
    EXPECT_DOUBLE_EQ(s.tallies.tracked_s, frames / 30.0);
  }
  EXPECT_EQ(screen(RecordingKind::kGuided, {call_part(steady_track(136), 0, "intro")}).candidates.size(), 2u);
}

TEST(Screening, TheFirstFailingTestNamesTheStep) {
  struct Row {
    const char* what;
    std::function<void(SelectPart&)> change;
    const char* reason;
  };
  const Row rows[] = {
      {"a frame without a row and no segment",
       [](SelectPart& p) {
         test::drop_row(*p.track, 5);
         p.doc = core::Json::object();
       },
       "untracked"},
      {"no segment",
       [](SelectPart& p) {
         p.doc = test::segments_doc({{"call", 0.5, 4, {}}});
       },
       "segment"},
      {"eleven frames without a head box, so no steady start either",
       [](SelectPart& p) {
         for (std::size_t i = 0; i < 11; ++i) p.track->cols.head[i].reset();
       },
       "head_lost"},
      {"seven frames without a head box",
       [](SelectPart& p) {
         for (std::size_t i = 20; i < 120; i += 15) p.track->cols.head[i].reset();
       },
       "head_lost"},
      {"a shaky first frame", [](SelectPart& p) { p.track->cols.motion[1] = 0.6; }, "edit_frame"},
  };
  for (const Row& row : rows) {
    SelectPart part = call_part(steady_track(121));
    row.change(part);
    const Screening s = screen(RecordingKind::kGuided, {part});
    EXPECT_TRUE(s.candidates.empty()) << row.what;
    std::map<std::string, double> want = kZeroRejected;
    want[row.reason] = 0.5;
    EXPECT_EQ(s.tallies.rejected, want) << row.what;
  }
  // The steady start moves up to 14 frames, but never past the last start that fits.
  SelectPart part = call_part(steady_track(136));
  part.track->cols.motion[0] = 0.6;
  part.track->cols.motion[17] = 0.6;
  const Screening s = screen(RecordingKind::kGuided, {part});
  ASSERT_EQ(s.candidates.size(), 1u);
  EXPECT_EQ(s.candidates[0].start, 1u);
  EXPECT_EQ(s.tallies.rejected.at("edit_frame"), 0.5);  // step 15 may start only at 15..19
}

TEST(Measures, HandRegionsAndTheHandsWord) {
  struct Row {
    std::vector<std::uint8_t> values;  // non-zero hand values among ten present ones
    std::vector<std::string> hand_at;
  };
  const Row rows[] = {
      {{}, {}},
      {{1, 2}, {"temple"}},
      {{3, 1}, {"forehead"}},
      {{4, 4, 8, 8, 64}, {"eyes", "nose"}},
  };
  for (const Row& row : rows) {
    Track track = steady_track(121);
    track.cols.hand.assign(121, std::nullopt);
    for (std::size_t i = 0; i < 10; ++i) track.cols.hand[i * 12] = i < row.values.size() ? row.values[i] : 0;
    const Screening s = screen(RecordingKind::kGuided, {call_part(track, 0, "call", {"turns", "hands"})});
    ASSERT_EQ(s.candidates.size(), 1u);
    const Candidate& c = s.candidates[0];
    EXPECT_EQ(c.hand_at, row.hand_at);
    EXPECT_EQ(c.bins, (std::vector<std::string>{"talking", "turns", "hands"}));  // listed once
    const Screening unlisted = screen(RecordingKind::kGuided, {call_part(track, 0, "call", {"turns"})});
    EXPECT_EQ(unlisted.candidates[0].bins.back(), row.hand_at.empty() ? "turns" : "hands");
    EXPECT_EQ(unlisted.candidates[0].cells.back(), row.hand_at.empty() ? "front" : "hands");
  }
  // Two non-zero values need ten present ones at most: with eleven, none.
  Track sparse = steady_track(121);
  sparse.cols.hand.assign(121, std::nullopt);
  for (std::size_t i = 0; i < 11; ++i) sparse.cols.hand[i] = std::uint8_t{0};
  sparse.cols.hand[3] = sparse.cols.hand[4] = 1;
  EXPECT_TRUE(screen(RecordingKind::kGuided, {call_part(sparse)}).candidates[0].hand_at.empty());
  sparse.cols.hand[10].reset();
  EXPECT_EQ(screen(RecordingKind::kGuided, {call_part(sparse)}).candidates[0].hand_at,
            (std::vector<std::string>{"forehead"}));
}

TEST(Measures, ConditionNumbersLightAndPoseCells) {
  // A steady face: frontal, talking, even light (B = 0.4 / 0.5).
  const Screening plain = screen(RecordingKind::kCollect, {call_part(steady_track(121), 0, "call", {"ignored"})});
  ASSERT_EQ(plain.candidates.size(), 1u);
  const Candidate& c = plain.candidates[0];
  EXPECT_EQ(c.bins, (std::vector<std::string>{"talking"}));  // collect takes no segment words
  EXPECT_EQ(c.cond, (std::vector<double>{0.5, 0.4, 0.2, 0.5, 0.5, 0.5, 0.5}));
  EXPECT_EQ(c.light, "even");
  EXPECT_EQ(c.cells, (std::vector<std::string>{"front"}));
  EXPECT_FALSE(c.lost);

  // A black background: B = 0, dark_room.
  Track dark = steady_track(121);
  for (auto& bg : dark.cols.bg_luma) bg = 0;
  const Candidate black = screen(RecordingKind::kCollect, {call_part(dark)}).candidates.at(0);
  EXPECT_EQ(black.cond[1], 0);
  EXPECT_EQ(black.cond[2], 0);
  EXPECT_EQ(black.light, "dark_room");

  // 70 frames turned 22 degrees at pitch 20, then 51 frontal at pitch 0: base_pitch 20 makes the
  // frontal frames "lookdown", and "down" follows though none is 15 below front_pitch (0); the
  // turned ones are "up" against it.
  Track look = steady_track(121);
  for (std::size_t i = 0; i < 70; ++i) {
    look.cols.yaw[i] = 22.0;
    look.cols.pitch[i] = 20.0;
  }
  const Candidate down = screen(RecordingKind::kCollect, {call_part(look)}).candidates.at(0);
  EXPECT_EQ(down.bins, (std::vector<std::string>{"lookdown"}));
  EXPECT_EQ(down.cells, (std::vector<std::string>{"up", "down"}));

  // A fade that reached 1.0 and dropped; head boxes without a face.
  Track faded = steady_track(121);
  for (std::size_t i = 0; i < 121; ++i) faded.cols.fade[i] = i < 10 ? 1.0 : 0.8;
  const Candidate lost = screen(RecordingKind::kCollect, {call_part(faded)}).candidates.at(0);
  EXPECT_TRUE(lost.lost);
  EXPECT_EQ(lost.bins.back(), "lost");
  Track boxes = steady_track(121);
  for (std::size_t i = 50; i < 54; ++i) boxes.cols.face[i] = false;
  EXPECT_FALSE(screen(RecordingKind::kCollect, {call_part(boxes)}).candidates.at(0).lost);  // 4 frames
  boxes.cols.face[54] = false;
  EXPECT_TRUE(screen(RecordingKind::kCollect, {call_part(boxes)}).candidates.at(0).lost);
}

// ---- picking ----

Candidate candidate(std::uint64_t index, std::uint64_t start, double shade) {
  Candidate c;
  c.bins = {"talking"};
  c.cond = {shade, 0.4, 0.2, 0.5, 0.5, 0.5, 0.5};
  c.cells = {"front"};
  c.light = "even";
  c.part = index;
  c.index = index;
  c.start = start;
  return c;
}

std::vector<Candidate> spaced(std::size_t count) {
  std::vector<Candidate> out;
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(candidate(0, i * 121, static_cast<double>(i % 10) / 10));
    out.back().lost = true;  // always worth something
  }
  return out;
}

std::size_t randoms(const std::vector<Pick>& picks) {
  return static_cast<std::size_t>(
      std::count_if(picks.begin(), picks.end(), [](const Pick& p) { return p.how == "random"; }));
}

TEST(Picking, AFifthOfTheChainIsPickedAtRandom) {
  struct Row {
    RecordingKind kind;
    std::size_t candidates, random, most;
  };
  const Row rows[] = {
      {RecordingKind::kCollect, 1, 0, 1},  {RecordingKind::kCollect, 2, 0, 2},    {RecordingKind::kCollect, 3, 1, 3},
      {RecordingKind::kCollect, 40, 1, 6}, {RecordingKind::kGuided, 100, 14, 70},
  };
  for (const Row& row : rows) {
    const std::vector<Candidate> all = spaced(row.candidates);
    PickState state = pick_state(row.kind, std::nullopt, std::nullopt, 30);
    const std::vector<Pick> picks = pick_windows("20260101-100000_guided", row.kind, all, state);
    EXPECT_EQ(random_pick_count(row.kind, all), row.random) << row.candidates;
    EXPECT_EQ(randoms(picks), row.random) << row.candidates;
    EXPECT_EQ(picks.size(), row.most) << row.candidates;
    for (std::size_t i = 0; i < picks.size(); ++i) EXPECT_EQ(picks[i].how, i < row.random ? "random" : "score");
  }
  // Overlapping candidates count once in the chain.
  EXPECT_EQ(random_pick_count(RecordingKind::kGuided, std::vector{candidate(0, 0, 0), candidate(0, 120, 0),
                                                                  candidate(0, 240, 0), candidate(1, 0, 0)}),
            1u);  // chain 0, 240 and part 1: 0.6 -> 1
}

TEST(Picking, TheSameNameGivesTheSamePicks) {
  EXPECT_EQ(core::SplitMix64(0).next(), 0xE220A8397B1DCDAFull);
  const std::vector<Candidate> all = spaced(30);
  const auto run = [&](std::string_view name) {
    PickState state = pick_state(RecordingKind::kGuided, std::nullopt, std::nullopt, 30);
    std::vector<std::size_t> order;
    for (const Pick& pick : pick_windows(name, RecordingKind::kGuided, all, state)) order.push_back(pick.candidate);
    return order;
  };
  const std::vector<std::size_t> first = run("20260101-100000_guided");
  EXPECT_EQ(first, run("20260101-100000_guided"));
  EXPECT_EQ(std::vector(first.begin(), first.begin() + 6), (std::vector<std::size_t>{11, 26, 23, 9, 4, 15}));
  EXPECT_NE(first, run("20260101-100001_guided"));
}

TEST(Picking, ACandidateWorthNothingIsNeverPickedByScore) {
  Core core;
  core.full = true;
  core.conds = {{0.5, 0.4, 0.2, 0.5, 0.5, 0.5, 0.5}};
  std::vector<Candidate> all;
  for (std::size_t i = 0; i < 5; ++i) all.push_back(candidate(0, i * 121, 0.5));
  PickState collect = pick_state(RecordingKind::kCollect, core, std::nullopt, 30);
  EXPECT_EQ(score_window(collect, all, all[0]).value, 0);
  EXPECT_TRUE(pick_windows("rec", RecordingKind::kCollect, all, collect).empty());
  PickState guided = pick_state(RecordingKind::kGuided, core, std::nullopt, 30);
  const std::vector<Pick> picks = pick_windows("rec", RecordingKind::kGuided, all, guided);
  ASSERT_EQ(picks.size(), 1u);  // the one random pick of five
  EXPECT_EQ(picks[0].how, "random");
}

TEST(Picking, OverlapAndTimeSpread) {
  for (const auto& [apart, both] : {std::pair{120u, false}, std::pair{121u, true}}) {
    const std::vector<Candidate> all{candidate(0, 0, 0.1), candidate(0, apart, 0.9)};
    PickState state = pick_state(RecordingKind::kCollect, std::nullopt, std::nullopt, 30);
    EXPECT_EQ(pick_windows("rec", RecordingKind::kCollect, all, state).size(), both ? 2u : 1u) << apart;
  }
  const std::vector<Candidate> all{candidate(0, 0, 0.1), candidate(0, 121, 0.9), candidate(0, 1021, 0.9),
                                   candidate(1, 0, 0.9)};
  PickState state = pick_state(RecordingKind::kCollect, std::nullopt, std::nullopt, 30);
  state.picked = {0};
  const WindowScore next = score_window(state, all, all[1]);
  EXPECT_EQ(next.score, next.value);  // adjacent: no spread
  const WindowScore later = score_window(state, all, all[2]);
  EXPECT_NEAR(later.score - later.value, 0.05 * 30 / 30 * (900.0 / 30 / 30), 1e-12);  // 30 s apart: full spread
  const WindowScore other = score_window(state, all, all[3]);
  EXPECT_NEAR(other.score - other.value, 0.05, 1e-12);  // another part
}

TEST(Picking, TheTermsOfTheScore) {
  CoverageTargets place;
  place.regions = {"temple"};
  place.lights["even"]["front"] = CellNeed{2, 6};
  Core core;
  core.targets = {{"talking", 4}};
  core.have = {{"talking", 1}};
  core.conds = {{0.5, 0.4, 0.2, 0.5, 0.5, 0.5, 0.5}};
  Candidate c = candidate(0, 0, 0.5);
  c.hand_at = {"temple", "eyes"};
  const std::vector<Candidate> all{c};
  PickState state = pick_state(RecordingKind::kGuided, core, place, 30);
  // bins (4 - 1) / 4, cells 2 * (6 - 2) / 6, temple 0.5, no newness (d 0), not lost.
  EXPECT_NEAR(score_window(state, all, c).value, 0.75 + 8.0 / 6 + 0.5, 1e-12);
  state.full = true;  // bin needs only
  EXPECT_NEAR(score_window(state, all, c).value, 8.0 / 6 + 0.5, 1e-12);
  state.picked = {0};  // the pick itself now holds the cell, the region and the conditions
  EXPECT_NEAR(score_window(state, all, c).value, 2 * 3.0 / 6, 1e-12);
  c.lost = true;
  c.cond[0] = 0.7;  // 0.2 away: full newness
  EXPECT_NEAR(score_window(state, all, c).value, 1 + 0.5 + 0.5, 1e-12);
}

// ---- the assembled document ----

PlaceBlock block_at(std::vector<std::pair<std::uint64_t, float>> frames, bool person = false) {
  PlaceBlock block{"dinov2s-bg-1", 384, {}};
  for (const auto& [frame, value] : frames) {
    PlaceSample sample{frame, std::vector<float>(384, value), std::nullopt, std::vector<float>{1, 2, 3, 4, 5, 6}};
    if (person) sample.person = std::vector<float>(384, 1.0f);
    block.samples.push_back(std::move(sample));
  }
  return block;
}

TEST(Assembly, ClipsFollowPartAndStartAndEmbeddingsComeFromNearSamples) {
  Track first = steady_track(363);
  first.place = block_at({{60, 1.0f}, {3000, 5.0f}}, true);
  Track second = steady_track(121);
  second.place = block_at({{60, 0.0f}});  // sums to zero: no fp
  CoverageTargets place;
  place.place = "kitchen";
  std::vector<SelectPart> parts{call_part(first, 1), call_part(second, 2)};
  const Windows w = select_windows("rec", RecordingKind::kCollect, parts, std::nullopt, place);
  ASSERT_GE(w.windows.size(), 3u);
  for (std::size_t i = 0; i < w.windows.size(); ++i) {
    EXPECT_EQ(w.windows[i].clip, fmt::format("clips/{:02}.mp4", i + 1));
    if (i > 0) {
      EXPECT_LT(std::pair(w.windows[i - 1].part, w.windows[i - 1].start),
                std::pair(w.windows[i].part, w.windows[i].start));
    }
    EXPECT_EQ(w.windows[i].id, fmt::format("rec/{}/{}", w.windows[i].part, w.windows[i].start));
    EXPECT_EQ(w.windows[i].frames, 121u);
  }
  const Window& near = w.windows[0];
  ASSERT_TRUE(near.fp);
  EXPECT_EQ((*near.fp)[0], static_cast<float>(round_to(1 / std::sqrt(384.0), 4)));  // the far sample left out
  EXPECT_TRUE(near.person);
  EXPECT_EQ(near.rgb, (std::vector<float>{1, 2, 3, 4, 5, 6}));
  const Window& zero = w.windows.back();
  EXPECT_EQ(zero.part, 2u);
  EXPECT_FALSE(zero.fp);
  EXPECT_FALSE(zero.person);
  EXPECT_TRUE(zero.rgb);
  ASSERT_TRUE(w.place);
  EXPECT_EQ(*w.place, (PlaceDoc{"dinov2s-bg-1", 384, std::nullopt, "kitchen", "dinov2s-person-1"}));

  // Another kind: no clips; a block of another model: no place document.
  parts[0].track->place->model = "dinov2s-bg-2";
  parts[1].track->place.reset();
  const Windows guided = select_windows("rec", RecordingKind::kGuided, parts, std::nullopt, std::nullopt);
  ASSERT_FALSE(guided.windows.empty());
  EXPECT_FALSE(guided.windows[0].clip);
  EXPECT_FALSE(guided.windows[0].fp);
  EXPECT_FALSE(guided.place);
}

}  // namespace
}  // namespace vz::collect
