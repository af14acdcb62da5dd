#version 450
// Common prelude of both shader texts: the frame uniforms, the fullscreen triangle and the colour
// helpers. One text serves every entry point; the build defines ENTRY_<name> to pick main().

layout(std140, set = 0, binding = 0) uniform Uniforms {
  vec4 size;      // w, h, 1/w, 1/h
  vec4 face;      // px per canonical unit, warp on, face on, face-local stages on
  vec4 bbox;      // x0, y0, x1, y1 (source px)
  vec4 smth;
  vec4 tone;
  vec4 retouch1;
  vec4 retouch2;
  vec4 spots;
  vec4 wrinkle1;
  vec4 wrinkle2;
  vec4 lips;
  vec4 lips2;
  vec4 blush;
  vec4 blush2;
  vec4 contour;
  vec4 liner_c;
  vec4 liner;
  vec4 brows;
  vec4 brows2;
  vec4 lens;
  vec4 iris_r;
  vec4 iris_l;
  vec4 skin;
  vec4 lash_c;
  vec4 occ;
  vec4 occ2;
  vec4 gaze[8];
} U;

#if defined(ENTRY_vs_full) || defined(ENTRY_vs_final) || defined(ENTRY_vs_gauss)
layout(location = 0) out vec2 v_uv;
// Fullscreen triangle: vertices (0,0), (2,0), (0,2) in p; uv runs (0,0) top-left to (1,1) bottom-right.
void fullscreen_vertex() {
  vec2 p = vec2(float((gl_VertexIndex & 1) * 2), float(((gl_VertexIndex >> 1) & 1) * 2));
  gl_Position = vec4(2.0 * p.x - 1.0, 2.0 * p.y - 1.0, 0.0, 1.0);
  v_uv = vec2(p.x, 1.0 - p.y);
}
#endif
#if defined(ENTRY_vs_full)
void main() { fullscreen_vertex(); }
#endif

// Smooth step that also falls when e0 > e1 (the built-in leaves that case undefined).
float sstep(float e0, float e1, float v) {
  float t = clamp((v - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

float to_lin(float c) {
  return c <= 0.04045 ? c / 12.92 : pow((max(c, 0.0) + 0.055) / 1.055, 2.4);
}
vec3 to_lin(vec3 c) { return vec3(to_lin(c.r), to_lin(c.g), to_lin(c.b)); }

float to_srgb(float c) {
  float x = clamp(c, 0.0, 1.0);
  return x <= 0.0031308 ? 12.92 * x : 1.055 * pow(x, 1.0 / 2.4) - 0.055;
}
vec3 to_srgb(vec3 c) { return vec3(to_srgb(c.r), to_srgb(c.g), to_srgb(c.b)); }

vec3 oklab(vec3 c) {
  float l = 0.4122214708 * c.r + 0.5363325363 * c.g + 0.0514459929 * c.b;
  float m = 0.2119034982 * c.r + 0.6806995451 * c.g + 0.1073969566 * c.b;
  float s = 0.0883024619 * c.r + 0.2817188376 * c.g + 0.6299787005 * c.b;
  float l_ = pow(max(l, 0.0), 1.0 / 3.0);
  float m_ = pow(max(m, 0.0), 1.0 / 3.0);
  float s_ = pow(max(s, 0.0), 1.0 / 3.0);
  return vec3(0.2104542553 * l_ + 0.7936177850 * m_ - 0.0040720468 * s_,
              1.9779984951 * l_ - 2.4285922050 * m_ + 0.4505937099 * s_,
              0.0259040371 * l_ + 0.7827717662 * m_ - 0.8086757660 * s_);
}

vec3 unoklab(vec3 c) {
  float l_ = c.x + 0.3963377774 * c.y + 0.2158037573 * c.z;
  float m_ = c.x - 0.1055613458 * c.y - 0.0638541728 * c.z;
  float s_ = c.x - 0.0894841775 * c.y - 1.2914855480 * c.z;
  float l = l_ * l_ * l_;
  float m = m_ * m_ * m_;
  float s = s_ * s_ * s_;
  return vec3(4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
              -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
              -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s);
}

vec3 lab_of(vec3 c) { return oklab(to_lin(c)); }
vec3 srgb_of(vec3 lab) { return to_srgb(unoklab(lab)); }
float luma(vec3 c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }
