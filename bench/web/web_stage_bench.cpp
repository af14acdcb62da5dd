// The stage's frames through WebKitGTK: the real WebShell window with the stage's throughput page
// (tests/web/webkit/stage-bench.test.js) and the test vzframe handler answering 1280 x 720 RGBA
// frames as fast as the page asks. In one run, over the loopback frame origin the page uses:
// fetching without drawing (the reference), drawing with WebGL and drawing with the 2D fallback;
// and fetching through the vzframe scheme itself for comparison. Frames/s and MB/s of each and
// WebGL's share of the fetch-only rate. Target: WebGL keeps at least 0.9 of the fetch-only rate and
// 30 frames/s (about 110 MB/s). Needs a display: scripts/bench runs it under scripts/xvfb-test.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <chrono>
#include <string>

#include "page_window.h"
#include "test_frames.h"
#include "vz/core/json.h"
#include "vz/shell/glib_main_queue.h"

namespace {

constexpr int kMeasureMs = 4000;

// Opened once and kept to the end of the process (GTK is gone before static destructors would run).
vz::web::test::PageWindow& window() {
  static vz::web::test::PageWindow* opened = [] {
    gtk_init(nullptr, nullptr);
    vz::shell::make_process_queue();
    vz::shell::WebShellOptions options;
    options.context = vz::web::test::context_with(&vz::web::test::harness_assets());
    options.page = "/stage-bench/index.html";
    options.bridge = false;
    vz::web::test::FrameRule frames;
    frames.path = "/next";
    frames.delay = std::chrono::milliseconds(0);
    frames.width = 1280;
    frames.height = 720;
    options.frames = vz::web::test::test_frame_handler({}, {frames});
    return new vz::web::test::PageWindow(std::move(options));
  }();
  return *opened;
}

struct Rate {
  double fps = 0, mbps = 0;
  std::string kind;
};

Rate measure(const std::string& mode, const std::string& base) {
  const std::string answer = window().run_js("return JSON.stringify(await window.measureStage('" + mode + "', " +
                                             std::to_string(kMeasureMs) + ", '" + base + "'));");
  auto parsed = vz::core::parse_json(answer);
  if (!parsed || !parsed->is_object()) return {0, 0, "failed: " + answer};
  return {parsed->value("fps", 0.0), parsed->value("mbps", 0.0), parsed->value("kind", std::string())};
}

void BM_StageFrames(benchmark::State& state) {
  if (!window().loaded()) {
    state.SkipWithError("the stage page did not load");
    return;
  }
  // The page's module may still be starting when the load has finished.
  window().run_js("for (let i = 0; i < 200 && !window.measureStage; ++i) await new Promise((r) => setTimeout(r, 25));");
  const std::string loopback = window().shell().frame_base();
  Rate fetch, webgl, canvas2d, scheme;
  for (auto _ : state) {
    fetch = measure("fetch", loopback);
    webgl = measure("webgl", loopback);
    canvas2d = measure("2d", loopback);
    scheme = measure("fetch", "vzframe://localhost/");
  }
  state.counters["fetch_fps"] = fetch.fps;
  state.counters["fetch_MBps"] = fetch.mbps;
  state.counters["webgl_fps"] = webgl.fps;
  state.counters["webgl_MBps"] = webgl.mbps;
  state.counters["2d_fps"] = canvas2d.fps;
  state.counters["2d_MBps"] = canvas2d.mbps;
  state.counters["scheme_fetch_fps"] = scheme.fps;
  if (fetch.kind.starts_with("failed")) state.SkipWithError(fetch.kind.c_str());
  state.counters["webgl_of_fetch"] = fetch.fps > 0 ? webgl.fps / fetch.fps : 0;
  state.SetLabel("frames from " + std::string(loopback.starts_with("http:") ? "the loopback origin" : "the scheme") +
                 "; webgl path: " + webgl.kind + ", 2d path: " + canvas2d.kind +
                 "; target webgl_of_fetch >= 0.9, webgl_fps >= 30");
}
BENCHMARK(BM_StageFrames)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
