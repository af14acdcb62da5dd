
// Final pass: warp, skin retouching, make-up, eye work and the whole-frame finish, for every pixel of
// the output frame. The masks, bases and fields it reads were made at half or quarter size in source
// space; they are sampled at the warped position q.

layout(set = 0, binding = 1) uniform sampler smp;
layout(set = 0, binding = 2) uniform texture2D src;
layout(set = 0, binding = 3) uniform texture2D disp;
layout(set = 0, binding = 4) uniform texture2D l1;
layout(set = 0, binding = 5) uniform texture2D l2;
layout(set = 0, binding = 6) uniform texture2D g4;
layout(set = 0, binding = 7) uniform texture2D uvm;
layout(set = 0, binding = 8) uniform texture2D ra;
layout(set = 0, binding = 9) uniform texture2D rb;
layout(set = 0, binding = 10) uniform texture2D ba;
layout(set = 0, binding = 11) uniform texture2D bb;
layout(set = 0, binding = 12) uniform texture2D occm;

// Which stages this variant carries. The renderer builds a variant per set of stages a frame needs,
// with the others compiled out, since a CPU rasteriser pays for a skipped branch on every pixel.
// Each switch is off only when the uniforms that stage reads make it change nothing; the defaults
// carry every stage.
layout(constant_id = 0) const bool SC_FACE = true;       // face-local work (face.z and face.w)
layout(constant_id = 1) const bool SC_WARP = true;       // face.y
layout(constant_id = 2) const bool SC_OCC = true;        // occ2.x
layout(constant_id = 3) const bool SC_FINISH = true;     // retouch1, retouch2
layout(constant_id = 4) const bool SC_EYES = true;       // gaze strengths
layout(constant_id = 5) const bool SC_BLEMISH = true;    // smth.x, spots.y
layout(constant_id = 6) const bool SC_WRINKLE = true;    // wrinkle1, wrinkle2
layout(constant_id = 7) const bool SC_TONE = true;       // tone.xyz, retouch1.x, retouch1.z
layout(constant_id = 8) const bool SC_SHINE = true;      // tone.w, retouch2.y
layout(constant_id = 9) const bool SC_DARK = true;       // spots.x
layout(constant_id = 10) const bool SC_CONTOUR = true;   // contour.x
layout(constant_id = 11) const bool SC_HIGHLIGHT = true; // contour.y
layout(constant_id = 12) const bool SC_SCULPT = true;    // contour.z
layout(constant_id = 13) const bool SC_BLUSH = true;     // blush.w
layout(constant_id = 14) const bool SC_CONTRAST = true;  // blush2.x
layout(constant_id = 15) const bool SC_LINER = true;     // liner.y
layout(constant_id = 16) const bool SC_LASH = true;      // liner.w
layout(constant_id = 17) const bool SC_BROWS = true;     // brows.w
layout(constant_id = 18) const bool SC_LENS = true;      // lens.w
layout(constant_id = 19) const bool SC_CLARITY = true;   // spots.w
layout(constant_id = 20) const bool SC_WHITEN = true;    // blush2.z
layout(constant_id = 21) const bool SC_TEETH = true;     // spots.z
layout(constant_id = 22) const bool SC_LIPS = true;      // lips.w, lips2.x
layout(constant_id = 23) const bool SC_DEBUG = true;     // blush2.y
layout(constant_id = 24) const bool SC_SHADOW = true;    // retouch2.x
layout(constant_id = 25) const bool SC_STRUCTURE = true; // retouch2.z
layout(constant_id = 26) const bool SC_BLUSH_TWICE = true; // blush.w past the second coat's start
// On in the variants: a stage compiled in has work to do, so the uniform tests that switch a whole
// stage off are known to pass (and the colour they would return unchanged need not be made).
layout(constant_id = 27) const bool SC_EXACT = false;

vec4 tap(texture2D t, vec2 uv) { return textureLod(sampler2D(t, smp), uv, 0.0); }

// What covers the face at pt: (itself, feathered); nothing outside the occluder square.
vec2 occ_at(vec2 pt) {
  vec2 s = (pt - U.occ.xy) * U.occ.zw;
  if (s.x < 0.0 || s.y < 0.0 || s.x > 1.0 || s.y > 1.0) return vec2(0.0);
  return tap(occm, s).rg;
}

float blob(vec2 c, vec2 at, vec2 r) {
  vec2 d = (c - at) / r;
  return exp(-2.0 * dot(d, d));
}

float blob_rot(vec2 c, vec2 at, vec2 r, float ang) {
  vec2 d = c - at;
  float cs = cos(ang);
  float sn = sin(ang);
  return blob(vec2(cs * d.x + sn * d.y, -sn * d.x + cs * d.y), vec2(0.0), r);
}

// (distance from pt to the segment a-b, position along it 0..1)
vec2 seg_dist(vec2 pt, vec2 a, vec2 b) {
  vec2 ab = b - a;
  float t = clamp(dot(pt - a, ab) / dot(ab, ab), 0.0, 1.0);
  return vec2(length(pt - a - ab * t), t);
}

// (distance to the lid curve, position along it: 0 at the outer corner, 1 at the inner corner)
vec2 lid_up(vec2 c) {
  float best = 1e30;
  float pos = 0.0;
  for (int i = 0; i < 8; i++) {
    vec2 sd = seg_dist(c, LID_UP[i], LID_UP[i + 1]);
    if (sd.x < best) {
      best = sd.x;
      pos = (float(i) + sd.y) / 8.0;
    }
  }
  return vec2(best, pos);
}

vec2 lid_lo(vec2 c) {
  float best = 1e30;
  float pos = 0.0;
  for (int i = 0; i < 8; i++) {
    vec2 sd = seg_dist(c, LID_LO[i], LID_LO[i + 1]);
    if (sd.x < best) {
      best = sd.x;
      pos = (float(i) + sd.y) / 8.0;
    }
  }
  return vec2(best, pos);
}

vec3 mix_lab(vec3 lab, vec3 to, float k, float wl) { return lab + (to - lab) * vec3(wl, 1.0, 1.0) * k; }

// Soft Light of b over a, per sRGB channel.
float soft_light1(float a, float b) {
  float d = a <= 0.25 ? ((16.0 * a - 12.0) * a + 4.0) * a : sqrt(a);
  return b <= 0.5 ? a - (1.0 - 2.0 * b) * a * (1.0 - a) : a + (2.0 * b - 1.0) * (d - a);
}
vec3 soft_light(vec3 a, vec3 b) {
  return vec3(soft_light1(a.r, b.r), soft_light1(a.g, b.g), soft_light1(a.b, b.b));
}

// Lays a shade (sRGB) on lab with Soft Light at opacity k.
vec3 tint(vec3 lab, vec3 shade, float k) {
  if (k <= 0.0) return lab;
  vec3 base = srgb_of(lab);
  return lab_of(mix(base, soft_light(base, shade), clamp(k, 0.0, 1.0)));
}

// The make-up shades in sRGB. They are the same for every pixel, so the vertex stage converts them
// once instead of every pixel doing it again.
const int SHADE_BLUSH = 0;
const int SHADE_LINER = 1;
const int SHADE_LASH = 2;
const int SHADE_BROWS = 3;
const int SHADE_LENS = 4;
const int SHADE_LIPS = 5;

#if defined(ENTRY_vs_final)
layout(location = 1) flat out vec3 v_shade[6];
void main() {
  fullscreen_vertex();
  float bw = U.blush.w;
  vec3 flush = vec3(mix(U.blush.x, 0.66, 0.6), U.blush.y * (1.2 + 0.5 * bw * bw), U.blush.z * (1.2 + 0.5 * bw * bw));
  v_shade[SHADE_BLUSH] = srgb_of(flush);
  v_shade[SHADE_LINER] = srgb_of(U.liner_c.xyz);
  v_shade[SHADE_LASH] = srgb_of(U.lash_c.xyz);
  v_shade[SHADE_BROWS] = srgb_of(U.brows.xyz);
  v_shade[SHADE_LENS] = srgb_of(U.lens.xyz);
  v_shade[SHADE_LIPS] = srgb_of(U.lips.xyz);
}
#endif

// The whole-frame retouch, for every pixel: c in sRGB and lab, the same colour in Oklab (the caller
// often has it already), Lg the lightness of the blurred frame.
vec4 finish(vec3 c, vec3 lab, float Lg, bool in_face, float skin_w) {
  if (!SC_FINISH || (!SC_EXACT && U.retouch1 == vec4(0.0) && U.retouch2 == vec4(0.0))) return vec4(c, 1.0);
  float fw = in_face ? 0.5 + 0.5 * skin_w : 0.5;
  if (SC_SHADOW) lab.x += U.retouch2.x * 0.15 * (1.0 - sstep(0.20, 0.72, Lg)) * fw;
  lab.x += 0.012 * U.retouch1.x * (1.0 - lab.x);
  lab.x -= 0.20 * U.retouch2.y * max(lab.x - 0.85, 0.0);
  float st = U.retouch2.z;
  if (SC_STRUCTURE && st > 0.0) {
    float mid = 1.0 - 1.4 * abs(lab.x - 0.55);
    lab.x += 0.45 * st * (lab.x - Lg) * clamp(mid, 0.2, 1.0);
  }
  float br = U.retouch2.w;
  lab.x = br > 0.0 ? lab.x + 0.14 * br * (1.0 - lab.x) : lab.x + 0.14 * br * lab.x;
  lab.y -= 0.003 * U.retouch1.y;
  lab.z -= 0.017 * U.retouch1.y;
  lab.yz *= max(1.0 + U.retouch1.w, 0.0);
  return vec4(srgb_of(lab), 1.0);
}

vec3 src_at(vec2 s) { return tap(src, s * U.size.zw).rgb; }
float open_at(vec2 s) { return tap(ra, s * U.size.zw).a; }

// Redraws each eye's iris where it shows looking into the camera (sRGB colours).
vec3 eye_contact(vec2 q, vec3 c, float open) {
  for (int e = 0; e < 2; e++) {
    vec4 g0 = U.gaze[4 * e];
    vec2 cc = g0.xy;
    float r = g0.z;
    float s = g0.w;
    if (s <= 0.0 || length(q - cc) > 4.0 * r) continue;
    vec2 t = U.gaze[4 * e + 1].xy;
    vec2 ax = U.gaze[4 * e + 1].zw;
    vec2 up = vec2(ax.y, -ax.x);

    vec2 dq = q - t;
    float ai = 1.0 - sstep(0.93, 1.03, length(dq) / r);
    vec3 ic = U.gaze[4 * e + 2].rgb;
    if (ai > 0.0) {
      vec2 s1 = cc + dq;
      vec2 s2 = cc + ax * dot(dq, ax) - up * dot(dq, up);
      vec2 s3 = cc + ax * dot(dq, ax) + up * 0.35 * dot(dq, up);
      float vis1 = sstep(0.75, 0.98, open_at(s1));
      float vis2 = sstep(0.75, 0.98, open_at(s2));
      float vis3 = sstep(0.75, 0.98, open_at(s3));
      vec3 fill = vis3 * src_at(s3) + (1.0 - vis3) * ic;
      ic = vis1 * src_at(s1) + (1.0 - vis1) * (vis2 * src_at(s2) + (1.0 - vis2) * fill);
    }

    vec2 d0 = q - cc;
    float x0 = dot(d0, ax);
    float y0 = dot(d0, up);
    float in_old = 1.0 - sstep(1.05, 1.25, length(d0) / r);
    vec3 bg = c;
    if (in_old > 0.0) {
      float hx = sqrt(max(1.35 * 1.35 * r * r - y0 * y0, 0.0)) + 0.1 * r;
      vec2 sl = cc - ax * hx + up * y0;
      vec2 sr = cc + ax * hx + up * y0;
      float vl = sstep(0.55, 0.9, open_at(sl));
      float vr = sstep(0.55, 0.9, open_at(sr));
      vec3 mw = U.gaze[4 * e + 3].rgb;
      vec3 wl = vl * src_at(sl) + (1.0 - vl) * mw;
      vec3 wr = vr * src_at(sr) + (1.0 - vr) * mw;
      float k = clamp(sstep(-0.6 * r, 0.6 * r, x0) + 0.5 * (vr - vl), 0.0, 1.0);
      bg = mix(c, mix(wl, wr, k), in_old);
    }

    float on = min(1.0, 4.0 * s);
    c = mix(c, bg, sstep(0.05, 0.4, open) * on);
    c = mix(c, ic, ai * sstep(0.35, 0.85, open) * on);
  }
  return c;
}

#if defined(ENTRY_fs_final)
layout(location = 0) in vec2 v_uv;
layout(location = 1) flat in vec3 v_shade[6];
layout(location = 0) out vec4 out0;

void main() {
  vec2 p = gl_FragCoord.xy;
  vec2 inv = U.size.zw;

  // 1. Warp, faded out around an occluder.
  vec2 q = p;
  if (SC_WARP && U.face.y > 0.5) {
    vec2 o = tap(disp, p * inv).xy;
    if (SC_OCC && U.occ2.x > 0.5) {
      o *= 1.0 - occ_at(p).y;
      o *= 1.0 - occ_at(p + o).y;
    }
    q = p + o;
  }
  vec2 quv = q * inv;

  // 2. Samples, and the colours in Oklab that the face stages and the finish read.
  vec3 c = tap(src, quv).rgb;
  vec3 c_src = c;
  vec3 g = tap(g4, quv).rgb;
  vec3 lab_src = SC_FACE || SC_FINISH ? lab_of(c_src) : vec3(0.0);
  vec3 lab_g = SC_FACE || SC_SHADOW || SC_STRUCTURE ? lab_of(g) : vec3(0.0);
  float Lg = lab_g.x;
  // The pixel in Oklab for the finish: the source's, or what the face stages made of it.
  vec3 lab_out = lab_src;

  // 3. The face test.
  bool in_face = SC_FACE && U.face.z > 0.5 && U.face.w > 0.5 && q.x >= U.bbox.x && q.x <= U.bbox.z &&
                 q.y >= U.bbox.y && q.y <= U.bbox.w;
  float skin = 0.0;

  // Off the uv mesh (uvc.w == 0) only the finish runs.
  vec4 uvc = in_face ? tap(uvm, quv) : vec4(0.0);
  if (in_face && uvc.w != 0.0) {
    vec2 cn = uvc.xy;
    float x = abs(cn.x);
    vec2 cs = vec2(x, cn.y);
    vec4 rA = tap(ra, quv);
    vec4 fA = tap(ba, quv);
    vec4 fB = tap(bb, quv);
    vec3 b1 = tap(l1, quv).rgb;
    vec3 b2 = tap(l2, quv).rgb;
    float eye_open = rA.a;

    bool contact = SC_EYES && (U.gaze[0].w > 0.0 || U.gaze[4].w > 0.0);
    if (contact) c = eye_contact(q, c, rA.a);

    // Skin mask.
    vec3 lab = contact ? lab_of(c) : lab_src;
    float Ls = U.skin.x;
    vec2 ab_s = U.skin.yz;
    float feat = clamp(1.6 * fA.g + 1.6 * fA.b + 2.2 * fA.a + 1.4 * fB.r, 0.0, 1.0);
    float dl = lab.x - Ls;
    vec2 dab = lab.yz - ab_s;
    float like = exp(-dot(dab, dab) / (2.0 * 0.045 * 0.045) - dl * dl / (2.0 * 0.22 * 0.22));
    float dl_hi = dl <= 0.0 ? dl / 0.22 : dl / 0.45;
    float like_hi = exp(-dot(dab, dab) / (2.0 * 0.075 * 0.075) - 0.5 * dl_hi * dl_hi);
    skin = fA.r * (1.0 - feat) * mix(1.0, like, 0.75);
    float fh_reach = sstep(5.0, 7.5, cn.y) * (1.0 - sstep(11.2, 13.4, cn.y)) * (1.0 - sstep(6.2, 7.8, x));
    float reach = max(sstep(0.0, 1.0, uvc.z), fh_reach);
    float wide = max(skin, reach * like * (1.0 - feat));
    float wide_hi = max(fA.r * (1.0 - feat) * mix(1.0, like_hi, 0.55), reach * like_hi * (1.0 - feat));

    // Smoothing and wrinkles: c = b2 + mid + fine.
    vec3 mid = b1 - b2;
    vec3 fine = c - b1;
    float ml = luma(mid);
    float red = mid.r - 0.5 * (mid.g + mid.b);
    float spot = clamp(sstep(0.004, 0.05, -ml) + 0.6 * sstep(0.01, 0.05, red), 0.0, 1.0);
    float kb = 0.0;
    if (SC_BLEMISH) {
      float zone_spots = blob(cs, vec2(2.6, -1.2), vec2(3.2, 2.2)) * U.spots.y;
      kb = clamp(U.smth.x + zone_spots, 0.0, 1.0) * skin;
    }
    float ke = U.smth.y * skin;
    float kp = U.smth.z * skin;

    float neck = 0.0;
    float kw = 0.0;
    if (SC_WRINKLE) {
      float m_laugh = min(min(seg_dist(cs, vec2(1.75, -1.15), vec2(3.0, -3.1)).x,
                              seg_dist(cs, vec2(3.0, -3.1), vec2(3.55, -5.2)).x),
                          seg_dist(cs, vec2(2.65, -4.6), vec2(2.85, -7.2)).x);
      float wz = 0.0;
      wz = max(wz, U.wrinkle1.x * (1.0 - sstep(0.35, 1.15, m_laugh)));
      wz = max(wz, U.wrinkle1.y * blob(cs, vec2(5.5, 2.55), vec2(1.55, 1.45)));
      wz = max(wz, U.wrinkle1.z * blob(cs, vec2(3.25, 1.55), vec2(1.95, 0.85)));
      wz = max(wz, U.wrinkle1.w * max(blob(cs, vec2(0.0, 6.2), vec2(5.8, 2.1)),
                                      blob(cs, vec2(0.0, 3.85), vec2(1.45, 1.15))));
      wz = max(wz, 0.28 * max(max(U.wrinkle1.x, U.wrinkle1.y), max(U.wrinkle1.z, U.wrinkle1.w)));
      wz *= skin;
      neck = U.wrinkle2.x * sstep(-9.6, -10.8, cn.y) * (1.0 - uvc.z) * like * step(0.001, uvc.w);
      wz = max(wz, neck);
      wz = max(wz, U.wrinkle2.y * fB.g * like);
      kw = clamp(wz, 0.0, 1.0);
    }

    vec3 base = b2;
    if (kb > 0.0) {
      vec3 d2 = b2 - g;
      float b2_spot = clamp(sstep(0.012, 0.075, -luma(d2)) +
                                0.85 * sstep(0.015, 0.07, d2.r - 0.5 * (d2.g + d2.b)),
                            0.0, 1.0);
      base = mix(b2, g, 0.72 * kb * b2_spot);
    }
    vec3 mid2 = mid * (1.0 - 0.92 * ke) * (1.0 - 0.95 * kb * spot) *
                (1.0 - kw * mix(0.6, 0.95, sstep(0.0, 0.03, -ml)));
    vec3 fine2 = fine * (1.0 - 0.85 * kp) * (1.0 - 0.45 * kw) *
                 (1.0 - 0.9 * kb * sstep(0.008, 0.045, -luma(fine)));
    if (skin > 0.0 || (SC_WRINKLE && max(neck, U.wrinkle2.y * fB.g) > 0.0)) c = base + mid2 + fine2;
    lab = lab_of(c);
    vec3 lab2 = lab_of(b2);
    float L2 = lab2.x;
    if (kw > 0.0) {
      float crease = max(max(Lg - lab.x, Lg - L2), 0.0);
      float lift_w = kw * sstep(0.005, 0.06, crease);
      lab.x += min(0.82 * crease * kw + 0.025 * lift_w, 0.92 * crease);
      lab.yz = mix(lab.yz, lab_g.yz, 0.35 * lift_w);
    }

    // Tone, glow, cleanse and fix tone.
    if (SC_TONE && wide > 0.0) {
      float t = U.tone.x;
      lab.z += 0.012 * wide * t;
      lab.y -= 0.003 * wide * t;
      float l = U.tone.y;
      if (l > 0.0) {
        lab.x += 0.16 * wide * l * (1.0 - lab.x);
        lab.yz *= 1.0 - 0.12 * l * wide;
      } else {
        lab.x *= 1.0 + 0.17 * l * wide;
        lab.yz *= 1.0 - 0.1 * l * wide;
      }
      float gw = U.tone.z * wide;
      lab.x += gw * (0.055 + 0.125 * sstep(0.40, 0.82, Lg)) * (1.0 - lab.x);
      lab.yz *= 1.0 + 0.10 * gw;
      lab.x += U.retouch1.x * wide * 0.045 * (1.0 - lab.x);
      float fix_t = clamp(U.retouch1.z + 0.3 * U.retouch1.x, 0.0, 1.0) * wide;
      lab.yz = mix(lab.yz, ab_s, 0.72 * fix_t);
      lab.x -= 0.42 * fix_t * clamp(Lg - Ls, -0.14, 0.14);
    }

    // Finish and anti-glare on the face.
    if (SC_SHINE && wide_hi > 0.0) {
      float local_shine = max(lab.x - min(L2, Lg) - 0.005, 0.0);
      float hi_excess = max(lab.x - max(Ls + 0.03, 0.44), 0.0);
      float shine = local_shine + 0.65 * hi_excess;
      float f = U.tone.w;
      lab.x -= f * wide_hi * (f > 0.0 ? 1.05 : 0.75) * shine;
      float ag_shine = max(lab.x - L2 - 0.01, 0.0) + 0.25 * max(lab.x - max(Ls + 0.10, 0.62), 0.0);
      float ag_ramp = sstep(max(Ls + 0.04, 0.52), max(Ls + 0.20, 0.78), lab.x);
      lab.x -= U.retouch2.y * wide_hi * 0.55 * ag_shine * ag_ramp;
    }

    // Dark circles.
    if (SC_DARK && U.spots.x > 0.0) {
      float ue_feat = clamp(1.6 * fA.g + 1.6 * fA.b + 1.25 * fA.a + 1.4 * fB.r, 0.0, 1.0);
      float ue_skin = fA.r * (1.0 - ue_feat) * mix(1.0, like, 0.65);
      float ue = U.spots.x * ue_skin *
                 max(blob(cs, vec2(2.35, 1.48), vec2(1.25, 0.72)), blob(cs, vec2(3.45, 1.65), vec2(1.65, 0.78)));
      float dark_d = max(max(Ls, Lg) - min(lab.x, L2), 0.0);
      lab.x += 1.05 * ue * dark_d;
      lab.yz = mix(lab.yz, ab_s, 0.65 * ue);
    }

    // Make-up and eyes.
    float face_skin = fA.r * (1.0 - feat);
    float rr = length(q - U.iris_r.xy) / max(U.iris_r.z, 1.0);
    float rl = length(q - U.iris_l.xy) / max(U.iris_l.z, 1.0);

    if (SC_CONTOUR && U.contour.x > 0.0) {
      float m = max(max(blob_rot(cs, vec2(5.4, -2.6), vec2(3.4, 1.7), -0.35),
                        blob_rot(cs, vec2(4.9, -7.0), vec2(3.6, 1.9), 0.55)),
                    max(blob(cs, vec2(6.6, 4.4), vec2(2.1, 3.0)), 0.45 * blob(cs, vec2(1.0, 1.0), vec2(0.8, 2.3))));
      float k = U.contour.x * m * face_skin;
      lab.x *= 1.0 - 0.15 * k;
      lab.y += 0.003 * k;
      lab.z += 0.006 * k;
    }

    if (SC_HIGHLIGHT && U.contour.y > 0.0) {
      float m = max(blob(cs, vec2(0.0, 5.8), vec2(2.5, 2.0)), 0.7 * blob(cs, vec2(0.0, 1.3), vec2(0.8, 2.3)));
      m = max(m, blob_rot(cs, vec2(4.8, 0.6), vec2(2.6, 1.2), 0.25));
      m = max(m, 0.8 * blob(cs, vec2(0.0, -8.3), vec2(1.5, 1.1)));
      m = max(m, 0.6 * blob(cs, vec2(0.0, -3.1), vec2(0.9, 0.5)));
      float k = U.contour.y * m * face_skin;
      lab.x += k * (0.155 * (1.0 - lab.x) + 0.045 * sstep(0.45, 0.8, lab.x));
    }

    if (SC_SCULPT && U.contour.z > 0.0) {
      float hi = blob_rot(cs, vec2(4.75, 0.75), vec2(2.4, 1.05), 0.22);
      float hol = blob_rot(cs, vec2(5.25, -2.35), vec2(2.8, 1.45), -0.32);
      float jaw = blob_rot(cs, vec2(4.8, -6.8), vec2(3.2, 1.5), 0.52);
      float pose_w = 1.0 + 0.35 * clamp(-cn.x / 5.0 * U.contour.w, -0.4, 0.6);
      float ks = U.contour.z * face_skin * pose_w;
      float lift = 0.10 * hi * (1.0 - lab.x);
      float drop = 0.095 * max(hol, 0.85 * jaw) * min(1.4 * lab.x, 1.0);
      lab.x = clamp(lab.x + clamp(ks * (lift - drop), -0.105, 0.105), 0.0, 1.0);
    }

    if (SC_BLUSH && U.blush.w > 0.0) {
      float h = mix(2.3, 4.2, sstep(5.0, 6.6, x));
      float m = min(0.8 * blob(cs, vec2(4.3, 0.7), vec2(3.4, 2.7)) + 0.35 * blob(cs, vec2(6.0, 2.0), vec2(2.0, 1.8)) +
                        0.3 * blob(cs, vec2(0.0, 1.0), vec2(2.0, 0.9)),
                    1.0) *
                (1.0 - sstep(0.0, h, cn.y));
      float bw = U.blush.w;
      float t = 0.6 * bw + bw * bw * bw * bw;
      float mm = m * face_skin;
      lab = tint(lab, v_shade[SHADE_BLUSH], min(t, 1.0) * mm);
      if (SC_BLUSH_TWICE) lab = tint(lab, v_shade[SHADE_BLUSH], max(t - 1.0, 0.0) * mm);
    }

    float kc = U.blush2.x;
    if (SC_CONTRAST && kc > 0.0) {
      lab.x *= 1.0 - 0.14 * kc * fB.r * fA.r * sstep(0.01, 0.10, Ls - lab.x);
      vec2 up = lid_up(cs);
      float lash_m = (1.0 - sstep(0.02, 0.08, up.x)) * (1.0 - sstep(0.35, 0.75, eye_open));
      float lr = (min(rr, rl) - 1.02) / 0.18;
      float limbal = exp(-lr * lr) * sstep(0.25, 0.75, eye_open);
      lab.x *= 1.0 - 0.12 * kc * max(lash_m, 0.85 * limbal) * fA.r;
      if (rA.g > 0.0) {
        float toothy = sstep(0.06, 0.12, lab.x - U.lips2.y) * (1.0 - sstep(0.6, 0.85, lab.y / max(U.lips2.z, 0.02)));
        float on_lip = rA.g * (1.0 - rA.b) * (1.0 - toothy);
        lab.x *= 1.0 - 0.065 * kc * on_lip * sstep(0.25, 0.60, Ls);
        lab.yz *= 1.0 + 0.24 * kc * on_lip;
      }
    }

    if ((SC_LINER && U.liner.y > 0.0) || (SC_LASH && U.liner.w > 0.0)) {
      vec2 up = lid_up(cs);
      vec2 lo = lid_lo(cs);
      vec2 u0 = LID_UP[0];
      vec2 u8 = LID_UP[8];
      bool above = cs.y > u0.y + (u8.y - u0.y) * clamp((u0.x - cs.x) / (u0.x - u8.x), 0.0, 1.0) - 0.1;
      float st = U.liner.x;

      if (SC_LINER && U.liner.y > 0.0) {
        bool smudged = st > 2.5;
        float th = 0.03 + 0.05 * (1.0 - up.y);
        float soft = 0.022;
        float d = up.x;
        if (smudged) {
          th *= 1.8;
          soft = 0.12;
        }
        bool tail = false;
        if (st > 0.5 && st < 2.5) {
          vec2 tip = st < 1.5 ? vec2(5.3, 3.12) : vec2(5.05, 2.5);
          vec2 wd = seg_dist(cs, u0, tip);
          float wt = th * (1.0 - 0.85 * wd.y);
          if (wd.x - wt < d - th) {
            d = wd.x;
            th = wt;
            tail = true;
          }
        }
        float m = 1.0 - sstep(th - soft, th + soft, d);
        if (!above && !tail) m *= 1.0 - sstep(0.15, 0.5, eye_open);
        if (smudged) {
          m = max(m, 0.45 * (1.0 - sstep(0.03, 0.14, lo.x)) * (1.0 - sstep(0.2, 0.6, eye_open)) * sstep(0.9, 0.3, lo.y));
        }
        lab = tint(lab, v_shade[SHADE_LINER], U.liner.y * (smudged ? 0.7 : 0.9) * m * fA.r);
      }

      if (SC_LASH && U.liner.w > 0.0) {
        float ls = U.liner.z;
        float ln = ls < 0.5 ? 0.22 : (ls < 1.5 ? 0.3 : (ls < 2.5 ? 0.26 : 0.36));
        float dens = (ls >= 1.5 && ls < 2.5) ? 1.5 : 1.0;
        float lean = (ls >= 0.5 && ls < 1.5) ? 1.3 : 0.8;
        float n = 24.0 * dens;
        float lk = lean * (0.5 + 0.8 * sstep(0.8, 0.0, up.y));
        float hc = up.y * n + n * up.x * (0.3 * lk + 1.2 * up.x);
        float k = floor(hc);
        float h1 = fract(sin(12.9898 * k) * 43758.5453);
        float h2 = fract(sin(78.233 * k) * 12345.678);
        float h3 = fract(sin(39.425 * k) * 24634.633);
        float len_k = ln * (0.5 + 0.5 * h1) * (0.55 + 0.45 * sstep(0.95, 0.25, up.y));
        float r = up.x / len_k;
        float strand = 0.0;
        if (r < 1.0) {
          float width = 0.34 * (1.0 - r) + 0.06;
          float off = abs(fract(hc) - 0.5 - 0.35 * (h2 - 0.5));
          strand = (1.0 - sstep(0.35 * width, width, off)) * pow(1.0 - r, 1.4) * (0.55 + 0.45 * h3);
        }
        float fr = up.x / (0.3 * ln);
        float fringe = 0.6 * exp(-fr * fr);
        float root = 1.0 - sstep(0.012, 0.05, up.x);
        float m = (above ? max(max(0.85 * root, fringe), strand) : 0.0) * sstep(0.99, 0.75, up.y);
        if (ls > 2.5) {
          float below = (above ? 0.0 : 1.0) * (1.0 - sstep(0.1, 0.35, eye_open));
          float wave = 0.5 + 0.5 * cos(22.0 * 6.2831853 * lo.y);
          m = max(m, 0.5 * below * wave * wave * wave * wave * (1.0 - sstep(0.0, 0.15, lo.x)) * sstep(0.95, 0.6, lo.y));
        }
        lab = tint(lab, v_shade[SHADE_LASH], U.liner.w * min(1.0, 0.8 * dens) * m * fA.r * (1.0 - sstep(0.3, 0.7, eye_open)));
      }
    }

    if (SC_BROWS && U.brows.w > 0.0) {
      float sh = U.brows2.x;
      float m = fB.r;
      if (sh > 0.5) {
        float th = 0.42 - 0.05 * max(x - 3.0, 0.0);
        float vb;
        if (sh < 1.5) {
          vb = 4.5 + 0.03 * (x - 1.3) - 0.24 * max(x - 4.3, 0.0);
        } else if (sh < 2.5) {
          vb = 4.75 - 0.14 * (x - 3.5) * (x - 3.5);
        } else {
          vb = x <= 4.1 ? 4.35 + 0.2 * (x - 1.3) : 4.91 - 0.3 * (x - 4.1);
        }
        float band = (1.0 - sstep(0.5 * th, th, abs(cn.y - vb))) * sstep(1.0, 1.4, x) * (1.0 - sstep(5.3, 5.8, x));
        m = max(0.6 * m, band);
      }
      float hair = sstep(0.02, 0.12, Ls - lab.x);
      float k = U.brows.w * m * fA.r * mix(0.45, 1.0, hair);
      if (U.brows2.y > 0.5) {
        lab = tint(lab, v_shade[SHADE_BROWS], 0.9 * k);
      } else {
        lab = mix_lab(lab, vec3(0.6 * lab.x, lab.y, lab.z), 0.7 * k, 0.7);
      }
    }

    if (SC_LENS && U.lens.w > 0.0) {
      for (int e = 0; e < 2; e++) {
        vec4 iris = e == 0 ? U.iris_r : U.iris_l;
        float r = length(q - iris.xy) / max(iris.z, 1.0);
        float m = (1.0 - sstep(0.55, 1.08, r)) * sstep(0.12, 0.42, r) * sstep(0.15, 0.7, eye_open);
        lab = tint(lab, v_shade[SHADE_LENS], 0.75 * U.lens.w * m);
      }
    }

    float not_iris = sstep(0.78, 1.05, min(rr, rl));
    if (SC_CLARITY && U.spots.w > 0.0 && eye_open > 0.0) {
      float in_iris = 1.0 - not_iris;
      float k = U.spots.w * eye_open;
      float sclera = sstep(0.32, 0.58, lab.x) * (1.0 - sstep(0.07, 0.16, length(lab.yz))) * not_iris;
      float iris_pop = 0.95 * (lab.x - L2) * in_iris;
      lab.x = clamp(lab.x + k * (0.12 * sclera * (1.0 - lab.x) + iris_pop), 0.0, 1.0);
      lab.yz *= mix(1.0 + 0.22 * k * in_iris, 1.0 - 0.55 * k, sclera);
    }

    if (SC_WHITEN && U.blush2.z > 0.0 && eye_open > 0.0) {
      float sc = sstep(0.32, 0.58, lab.x) * (1.0 - sstep(0.07, 0.16, length(lab.yz))) * not_iris;
      float k = U.blush2.z * eye_open * sc;
      lab.x += 0.18 * k * (1.0 - lab.x);
      lab.yz *= 1.0 - 0.75 * k;
    }

    if (SC_TEETH && U.spots.z > 0.0 && rA.b > 0.0) {
      float teeth = sstep(0.45, 0.65, lab.x) * (1.0 - sstep(0.05, 0.1, lab.y));
      float k = U.spots.z * rA.b * teeth;
      lab.x += 0.07 * k * (1.0 - lab.x);
      lab.y *= 1.0 - 0.3 * k;
      lab.z *= 1.0 - 0.65 * k;
    }

    if (SC_LIPS && (U.lips.w > 0.0 || U.lips2.x > 0.0) && rA.g > 0.0) {
      float toothy = sstep(0.06, 0.12, lab.x - U.lips2.y) * (1.0 - sstep(0.6, 0.85, lab.y / max(U.lips2.z, 0.02)));
      float on_lip = rA.g * (1.0 - rA.b) * (1.0 - toothy);
      vec2 rd = (cn - vec2(0.0, -4.27)) / vec2(2.6, 1.0);
      float grad = 0.08 + 0.92 * (1.0 - sstep(0.1, 1.0, length(rd)));
      lab = tint(lab, v_shade[SHADE_LIPS], 0.60 * U.lips.w * grad * on_lip);
      float shine = U.lips2.x;
      if (shine > 0.0) {
        float spec = 0.7 * sstep(0.0, 0.035, luma(c - b1)) + 0.8 * blob(cn, vec2(0.0, -4.95), vec2(1.1, 0.28)) +
                     0.4 * blob(cs, vec2(0.65, -3.7), vec2(0.55, 0.16));
        float k = shine * clamp(spec, 0.0, 1.0) * on_lip;
        lab.x += 0.32 * k * (1.0 - lab.x);
        lab.yz *= 1.0 - 0.15 * k;
      }
    }

    c = srgb_of(lab);
    // What lab_of(c) gives, without the round trip through sRGB: the clamp to the sRGB cube alone.
    lab_out = oklab(clamp(unoklab(lab), 0.0, 1.0));

    // Occluder restore.
    vec2 o = vec2(0.0);
    bool recolour = false;   // c changed in sRGB after lab_out
    if (SC_OCC && U.occ2.x > 0.5) {
      o = occ_at(q);
      recolour = o.x != 0.0;
      c = mix(c, c_src, o.x);
      skin *= 1.0 - o.x;
    }

    // Debug view: features red, skin green, canonical grid and the warp's fade blue, occluder magenta.
    if (SC_DEBUG && U.blush2.y > 0.5) {
      float grid = (fract(cn.x) < 0.06 || fract(cn.y) < 0.06) ? 1.0 : 0.0;
      c = vec3(feat, skin, max(0.6 * grid, 0.5 * o.y));
      c = mix(c, vec3(1.0, 0.0, 1.0), 0.85 * o.x);
      recolour = true;
    }
    if ((SC_OCC || SC_DEBUG) && recolour) lab_out = lab_of(c);
  }

  out0 = finish(c, lab_out, Lg, in_face, skin);
}
#endif
