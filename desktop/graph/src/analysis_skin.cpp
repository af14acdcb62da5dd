// The skin metrics: facial contrast with skin evenness, and the under-eye and fold shadows.
#include <cmath>

#include "vz/graph/analysis_metrics.h"

namespace vz::graph {
namespace {

Vec2 midpoint(Vec2 a, Vec2 b) { return {(a.x + b.x) / 2.0f, (a.y + b.y) / 2.0f}; }

std::vector<Vec2> ov_points(const FaceMeasurements& f, std::initializer_list<std::size_t> points) {
  std::vector<Vec2> out;
  for (std::size_t i : points) out.push_back(f.overlay_point(f.p(i)));
  return out;
}

Metric facial_contrast(const FaceMeasurements& f, const LookParams& look) {
  Metric r = metric_record("facial_contrast", "harmony",
                           {"skin.retouch.contrast", "skin.smooth.even", "skin.smooth.blemish", "skin.texture.finish",
                            "skin.retouch.antiglare", "skin.tone.glow", "skin.wrinkles.amount"});
  const float contrast = f.m.facial_contrast, even = f.m.skin_evenness_pct;
  const float C0 = contrast_target(f.skin_mean.x);
  propose(r, look, "skin.retouch.contrast", contrast < C0, 0, 75, (C0 + 5.5f - contrast) * 3.6f);
  propose(r, look, "skin.smooth.even", even < 95.0f, 0, 70, (97.0f - even) * 3.6f);
  const float a = amax(C0 - contrast, 0.0f), e = 1.2f * amax(95.0f - even, 0.0f);
  r.status = std::string(status_word(amax(a, e), 0.0f, 5.0f));
  r.display = fixed(contrast, 1) + "% contrast · " + fixed(even, 0) + "% even";
  r.target = fixed(C0, 0) + "%+ · 95%+ even";
  r.value = contrast;
  const float lo4 = amax(C0 - 12.0f, 4.0f), span = amax(44.0f - lo4, 0.0001f);
  const float X = aclamp(e > a ? C0 - e : contrast, lo4, 44.0f);
  r.pos = aclamp((X - lo4) / span, 0.04f, 0.96f);
  r.target_lo = aclamp((C0 - lo4) / span, 0.05f, 0.95f);
  r.target_hi = aclamp((44.0f - lo4) / span, 0.05f, 0.95f);
  const Vec2 lip = f.overlay_point(midpoint(f.p(14), f.p(17))), cheek = f.overlay_point(f.p(330));
  r.overlays.push_back(tag(lip, {lip.x + 0.08f, lip.y + 0.04f}, "CONTRAST " + fixed(contrast, 1) + "%"));
  r.overlays.push_back(tag(cheek, {cheek.x - 0.16f, cheek.y + 0.02f}, "SKIN " + fixed(even, 0) + "%"));
  return r;
}

Metric periorbital_skin_and_lines(const FaceMeasurements& f, const FaceAnalysisInput& in, const LookParams& look) {
  Metric r = metric_record("periorbital_skin_and_lines", "harmony",
                           {"skin.dark.circles", "skin.wrinkles.amount", "skin.retouch.fixshadow", "skin.eyes.whiten",
                            "face.eyes.clarity", "skin.smooth.even", "skin.smooth.blemish"});
  const float Lb = amax(f.skin_mean.x, 0.2f), norm = 0.55f * Lb + 0.45f;
  auto sample = [&](std::size_t i, float radius) {
    return sample_skin(in.picture, in.width, in.height, f.p(i), radius).x;
  };
  const float S1 = sample(111, 0.7f * f.r0), S2 = sample(340, 0.7f * f.r0);
  const float S3 = sample(206, 0.6f * f.r0), S4 = sample(426, 0.6f * f.r0);
  const float dc = 0.14f * static_cast<float>(look_count(look, "skin.dark.circles"));
  const float wr = 0.12f * static_cast<float>(look_count(look, "skin.wrinkles.amount"));
  const float fs = 0.06f * static_cast<float>(look_count(look, "skin.retouch.fixshadow"));
  const float UE = aclamp(100.0f * amax(Lb - (S1 + S2) / 2.0f, 0.0f) / norm - dc - fs, 0.0f, 24.0f);
  const float NLF = aclamp(100.0f * amax(Lb - (S3 + S4) / 2.0f, 0.0f) / norm - wr - fs, 0.0f, 22.0f);
  propose(r, look, "skin.dark.circles", UE > 4.5f, 0, 75, (UE - 2.5f) * 6.5f);
  propose(r, look, "skin.wrinkles.amount", NLF > 5.0f, 0, 70, (NLF - 3.0f) * 6.5f);
  propose(r, look, "skin.retouch.fixshadow", amax(UE, NLF) > 6.5f, 0, 55, (amax(UE, NLF) - 4.0f) * 4.5f);
  const float dev = amax(amax(UE - 4.5f, 0.0f), NLF - 5.0f);
  r.status = std::string(status_word(dev, 0.0f, 4.0f));
  const float score = aclamp(100.0f - 2.8f * UE - 1.4f * NLF, 62.0f, 99.5f);
  r.display = fixed(UE, 1) + "% under-eye · " + fixed(NLF, 1) + "% fold";
  r.target = "<4.5% under-eye · <5.0% fold";
  if (UE > 7.5f) r.describe = "Lighter under-eye area with softer tear-trough shadows";
  r.value = score;
  const float marker = dev > 0.0f ? aclamp(80.0f - 2.8f * dev, 62.0f, 79.5f) : amax(score, 80.5f);
  r.pos = aclamp((marker - 62.0f) / 38.0f, 0.04f, 0.96f);
  r.target_lo = 0.4736842f;
  r.target_hi = 0.95f;
  r.overlays.push_back(trace(ov_points(f, {362, 340, 346}), false, true));
  r.overlays.push_back(trace(ov_points(f, {133, 111, 117}), false, true));
  r.overlays.push_back(trace(ov_points(f, {358, 426, 291}), false, true));
  r.overlays.push_back(trace(ov_points(f, {129, 206, 61}), false, true));
  const Vec2 under = f.overlay_point(f.p(340)), fold = f.overlay_point(f.p(206));
  r.overlays.push_back(tag(under, {under.x - 0.14f, under.y + 0.03f}, "UE -" + fixed(UE, 1) + "%"));
  r.overlays.push_back(tag(fold, {fold.x + 0.06f, fold.y + 0.03f}, "NLF -" + fixed(NLF, 1) + "%"));
  return r;
}

}  // namespace

void skin_metrics(const FaceMeasurements& f, const FaceAnalysisInput& in, const LookParams& look,
                  std::vector<Metric>& out) {
  out.push_back(facial_contrast(f, look));
  out.push_back(periorbital_skin_and_lines(f, in, look));
}

}  // namespace vz::graph
