// The picture metrics: facial contrast with skin evenness, the under-eye and fold shadows, the light
// on the face as the current look will show it, and the whiteness of the teeth.
#include <cmath>

#include "vz/graph/analysis_metrics.h"

namespace vz::graph {
namespace {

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

// The lightness a sample will show once the look's light and retouch sliders apply; `shadow` scales
// the shadow fill (the background gets half of it).
struct LookLight {
  float brightness, fixshadow, antiglare;

  float lit(float L, float shadow) const {
    const float t = aclamp((L - 0.2f) / 0.52f, 0.0f, 1.0f);
    const float L1 = L + (1.0f - t * t * (3.0f - 2.0f * t)) * 0.15f * fixshadow * shadow;
    const float L2 = L1 - amax(L1 - 0.85f, 0.0f) * 0.2f * antiglare;
    const float L3 = L2 + (brightness > 0.0f ? 1.0f - L2 : L2) * 0.14f * brightness;
    return aclamp(L3, 0.02f, 0.99f);
  }
};

float smoothstep_light(float x) {
  const float t = aclamp((x - 0.2f) / 0.52f, 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

Metric lighting_balance(const FaceMeasurements& f, const FaceAnalysisInput& in, const LookParams& look) {
  Metric r = metric_record("lighting_balance", "harmony",
                           {"light.brightness", "light.warmth", "light.saturation", "skin.retouch.fixshadow",
                            "skin.retouch.antiglare", "skin.retouch.structure", "skin.retouch.onetouch"});
  // The two light sliders are signed; the retouch ones count from 0.
  const float w = aclamp(static_cast<float>(look_number(look, "light.warmth")) / 100.0f, -1.0f, 1.0f);
  const LookLight light{aclamp(static_cast<float>(look_number(look, "light.brightness")) / 100.0f, -1.0f, 1.0f),
                        amin(static_cast<float>(look_count(look, "skin.retouch.fixshadow")) / 100.0f, 1.0f),
                        amin(static_cast<float>(look_count(look, "skin.retouch.antiglare")) / 100.0f, 1.0f)};
  auto sample = [&](Vec2 at, float radius) { return sample_skin(in.picture, in.width, in.height, at, radius); };

  const Vec3 A = sample(f.p(330), f.r0), B = sample(f.p(425), f.r0), C = sample(f.p(101), f.r0);
  const Vec3 D = sample(f.p(205), f.r0), E = sample(f.p(151), f.r0), F = sample(f.p(6), 0.8f * f.r0);
  const float A1 = light.lit(A.x, 1.0f), B1 = light.lit(B.x, 1.0f), C1 = light.lit(C.x, 1.0f);
  const float D1 = light.lit(D.x, 1.0f), E1 = light.lit(E.x, 1.0f), F1 = light.lit(F.x, 1.0f);
  // A lower cheek deep in shadow stays out of the means and out of its side.
  const bool with_B = A.x - B.x <= 0.14f, with_D = C.x - D.x <= 0.14f;
  const float da = 0.003f * w, db = 0.017f * w;
  float sum_L = A1 + C1 + E1 + F1, sum_a = A.y + da + C.y + da + E.y + da + F.y + da;
  float sum_b = A.z + db + C.z + db + E.z + db + F.z + db;
  int n = 4;
  auto add = [&](float L, Vec3 s) {
    sum_L += L;
    sum_a += s.y + da;
    sum_b += s.z + db;
    ++n;
  };
  if (with_B) add(B1, B);
  if (with_D) add(D1, D);
  const float Lmean = sum_L / static_cast<float>(n), amean = sum_a / static_cast<float>(n);
  const float bmean = sum_b / static_cast<float>(n);
  const float Lleft = with_B ? (A1 + B1) / 2.0f : A1, Lright = with_D ? (C1 + D1) / 2.0f : C1;
  const float Lface = (Lleft + Lright) / 2.0f, H = amax(E1, F1);

  const float W = static_cast<float>(f.width), Ht = static_cast<float>(f.height);
  const float rbg = amax(1.4f * f.r0, 3.0f);
  const float Lbg = (light.lit(sample({0.08f * W, 0.14f * Ht}, rbg).x, 0.5f) +
                     light.lit(sample({0.92f * W, 0.14f * Ht}, rbg).x, 0.5f) +
                     light.lit(sample({0.08f * W, Ht / 2.0f}, rbg).x, 0.5f) +
                     light.lit(sample({0.92f * W, Ht / 2.0f}, rbg).x, 0.5f)) /
                    4.0f;

  const float over = 115.0f * amax(Lmean - 0.8f, 0.0f), under = 115.0f * amax(0.34f - Lmean, 0.0f);
  const float dark = (40.0f * amax(0.42f - Lmean, 0.0f) + 14.0f) * aclamp((0.56f - Lmean) / 0.14f, 0.0f, 1.0f) *
                     aclamp((0.44f - Lbg) / 0.14f, 0.0f, 1.0f);
  const float back = 100.0f * amax(Lbg - Lmean - 0.08f, 0.0f) * aclamp((Lbg - 0.64f) / 0.12f, 0.0f, 1.0f) *
                     aclamp((0.68f - Lmean) / 0.1f, 0.0f, 1.0f);
  const float eps = over - amax(amax(under, dark), back);
  const float exposure = aclamp(76.0f + eps, 35.0f, 98.0f);
  const float hue = std::atan2(bmean, amax(amean, 0.006f)) * 57.29578f;
  const float wb = aclamp((hue - 45.0f) * 0.52173913f, -30.0f, 30.0f);
  const float norm = 0.55f * amax(Lmean, 0.2f) + 0.45f;
  const float Un = amin(100.0f * std::fabs(Lleft - Lright) / norm, 30.0f);
  const float g1 = amax(H - 0.82f, 0.0f);
  const float G = amin(100.0f * (1.4f * g1 + amax(H - Lface - 0.06f, 0.0f) * amin(g1 / 0.04f, 1.0f)), 28.0f);

  // The shadow fill that brings the side difference down to 5 %.
  const float side_gap = amax(smoothstep_light(amax(Lleft, Lright)) - smoothstep_light(amin(Lleft, Lright)), 0.02f);
  propose(r, look, "skin.retouch.fixshadow", Un > 8.0f, 0, 90,
          aclamp(100.0f * ((Un - 5.0f) / 100.0f) * norm / (0.15f * side_gap), 0.0f, 90.0f));
  propose(r, look, "skin.retouch.antiglare", G > 6.5f, 0, 75, aclamp((G - 3.5f) * 6.5f, 0.0f, 75.0f));
  const float brighten = eps > 8.0f ? -100.0f * amax(Lmean - 0.835f, 0.01f) / (0.14f * amax(Lmean, 0.2f))
                                    : amin(-6.5f * eps, 90.0f);
  propose(r, look, "light.brightness", std::fabs(eps) > 8.0f, -90, 90, brighten);
  // The hue change, in degrees, of one step of the warmth slider.
  const float rate = 57.29578f * 0.01f * (0.017f * amean - 0.003f * bmean) /
                     amax(amean * amean + bmean * bmean, 0.0004f);
  propose(r, look, "light.warmth", std::fabs(wb) > 6.0f, -90, 90,
          std::fabs(rate) > 0.02f ? (45.0f - hue) / rate : -8.0f * wb);

  // The largest of the four deviations decides; a later one wins only when strictly larger.
  float dev = eps;
  auto consider = [&](bool applies, float candidate) {
    if (applies && std::fabs(candidate) > std::fabs(dev)) dev = candidate;
  };
  consider(true, 4.0f / 3.0f * wb);
  consider(Un > 8.0f, -Un);
  consider(G > 6.5f, 8.0f * G / 6.5f);
  r.status = std::string(status_word(dev, 8.0f, 14.0f));
  const std::string last = Un < G ? fixed(G, 0) + "% glare" : fixed(Un, 0) + "% shadow";
  r.display = fixed(exposure, 0) + "% exp · " + fixed(wb, 0, true) + "% wb · " + last;
  r.target = "68–84% exp · ±6% wb · <8% uneven";
  r.value = exposure;
  const float marker = aclamp(76.0f + dev, 52.0f, 96.0f);
  r.pos = aclamp((marker - 52.0f) / 44.0f, 0.04f, 0.96f);
  r.target_lo = 0.36363637f;
  r.target_hi = 0.72727275f;
  r.overlays.push_back(trace(ov_points(f, {101, 151, 330}), false, true));
  const Vec2 forehead = f.overlay_point(f.p(151)), cheek = f.overlay_point(f.p(330));
  r.overlays.push_back(tag(forehead, {forehead.x + 0.12f, forehead.y - 0.04f}, "LIGHT " + fixed(exposure, 0) + "% L"));
  r.overlays.push_back(tag(cheek, {cheek.x - 0.16f, cheek.y + 0.02f}, "WB " + fixed(wb, 0, true) + "%"));
  return r;
}

Metric teeth_whiteness(const FaceMeasurements& f, const FaceAnalysisInput& in, const LookParams& look) {
  Metric r = metric_record("teeth_whiteness", "harmony",
                           {"skin.teeth.whiten", "skin.retouch.contrast", "skin.retouch.onetouch"});
  const float rt = amax(0.45f * f.r0, 1.5f);
  float sum_L = 0.0f, sum_a = 0.0f, sum_b = 0.0f;
  int n = 0;
  for (const Vec2 at : {midpoint(f.p(13), f.p(14)), midpoint(f.p(82), f.p(87)), midpoint(f.p(312), f.p(317))}) {
    const Vec3 s = sample_skin(in.picture, in.width, in.height, at, rt);
    if (s.x > 0.45f && s.y < 0.075f) {  // light and not red: lips and gums stay out
      sum_L += s.x;
      sum_a += s.y;
      sum_b += s.z;
      ++n;
    }
  }
  float base = 80.25f, pa = 0.0f, pb = 0.0f;
  if (n > 0) {
    const float count = static_cast<float>(n);
    base = 78.0f + 45.0f * (sum_L / count - 0.75f);
    pa = 180.0f * amax(sum_a / count - 0.038f, 0.0f);
    pb = 320.0f * amax(sum_b / count - 0.04f, 0.0f);
  }
  const float white =
      aclamp(base - pb - pa + 0.24f * static_cast<float>(look_count(look, "skin.teeth.whiten")), 45.0f, 99.0f);
  propose(r, look, "skin.teeth.whiten", white < 76.0f, 0, 90, (83.0f - white) * 4.2f);
  r.status = std::string(status_word(amax(76.0f - white, 0.0f), 0.0f, 6.0f));
  r.display = fixed(white, 0) + "% white";
  r.target = "76%+ white";
  r.value = white;
  r.pos = aclamp((white - 52.0f) / 46.0f, 0.04f, 0.96f);
  r.target_lo = 0.5217391f;
  r.target_hi = 0.95f;
  r.overlays.push_back(
      trace(ov_points(f, {78, 95, 88, 178, 87, 14, 317, 402, 318, 324, 308, 415, 310, 311, 312, 13, 82, 81, 80, 191}),
            true, true));
  const Vec2 mouth = f.overlay_point(midpoint(f.p(13), f.p(14)));
  r.overlays.push_back(tag(mouth, {mouth.x + 0.11f, mouth.y + 0.03f}, "TEETH " + fixed(white, 0) + "%"));
  return r;
}

}  // namespace

void skin_metrics(const FaceMeasurements& f, const FaceAnalysisInput& in, const LookParams& look,
                  std::vector<Metric>& out) {
  out.push_back(facial_contrast(f, look));
  out.push_back(periorbital_skin_and_lines(f, in, look));
  out.push_back(lighting_balance(f, in, look));
  out.push_back(teeth_whiteness(f, in, look));
}

}  // namespace vz::graph
