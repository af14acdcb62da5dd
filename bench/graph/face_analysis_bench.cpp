// The face analysis on a 1280x720 still with a reshaping look and a full picture (target: at most
// 10 ms a call, a twentieth of the page's polling interval), beside the reshaping field alone; and
// the report's serialisation through core's writer against nlohmann's dump of the same tree
// (target ratio <= 1.5).
#include <benchmark/benchmark.h>

#include "vz/core/json.h"
#include "vz/graph/analysis_report.h"
#include "vz/graph/reshape.h"
#include "vz/test_graph/synthetic_face.h"

namespace {

using namespace vz::graph;

constexpr uint32_t kW = 1280, kH = 720;

struct Still {
  Landmarks face =
      vz::test_graph::synthetic_landmarks({.scale = 60.0f, .shift = {640.0f, 380.0f}, .iris_radius = 9.0f});
  vz::test_graph::Picture picture = vz::test_graph::painted_face(face, kW, kH);
  LookParams look = vz::test_graph::look_from_json(R"({
    "face.jaw.width": -30, "face.nose.width": -25, "face.eyes.size": 20, "face.eyes.pupils": 15,
    "face.chin.length": 10, "face.mouth.fullness": 20, "face.brows.lift": 15,
    "skin.smooth.blemish": 40, "skin.retouch.fixshadow": 30, "light.brightness": -20,
    "light.warmth": 15, "skin.teeth.whiten": 10})");
};

const Still& still() {
  static const Still s;
  return s;
}

void BM_FaceAnalysis720p(benchmark::State& state) {
  const Still& s = still();
  for (auto _ : state) {
    benchmark::DoNotOptimize(face_analysis(s.picture.rgba, kW, kH, s.face, s.look, 0));
  }
}
BENCHMARK(BM_FaceAnalysis720p)->Unit(benchmark::kMillisecond);

void BM_ReshapeOffsetsAlone(benchmark::State& state) {
  const Still& s = still();
  const CanonicalFace& face = canonical_face();
  const FaceParams params = read_face_params(s.look);
  for (auto _ : state) {
    const FaceFit fit = fit_canonical_face(face.points, s.face);
    benchmark::DoNotOptimize(reshape_offsets(face, fit, params, 1.0f));
  }
}
BENCHMARK(BM_ReshapeOffsetsAlone)->Unit(benchmark::kMillisecond);

std::string report_text(const FaceReport& report) {
  vz::core::JsonStream out(vz::core::JsonStream::Form::kCompact);
  write_face_report(out, report);
  return std::move(out).take();
}

void BM_ReportThroughCoreWriter(benchmark::State& state) {
  const Still& s = still();
  const FaceReport report = face_analysis(s.picture.rgba, kW, kH, s.face, s.look, 0);
  for (auto _ : state) benchmark::DoNotOptimize(report_text(report));
}
BENCHMARK(BM_ReportThroughCoreWriter)->Unit(benchmark::kMicrosecond);

void BM_ReportTreeThroughNlohmannDump(benchmark::State& state) {
  const Still& s = still();
  const auto tree = vz::core::parse_json(report_text(face_analysis(s.picture.rgba, kW, kH, s.face, s.look, 0)));
  if (!tree) {
    state.SkipWithError("the report doesn't read back");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(tree->dump());
}
BENCHMARK(BM_ReportTreeThroughNlohmannDump)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
