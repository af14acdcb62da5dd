
// Pass shaders: the mesh stage, the separable gaussian, the displacement field, the downsampler
// and the bilateral filter. Every read samples level 0 through the linear sampler.

#extension GL_EXT_control_flow_attributes : require

layout(set = 0, binding = 1) uniform sampler smp;
layout(set = 0, binding = 2) uniform texture2D t0;
layout(set = 0, binding = 3) uniform texture2D t1;
layout(std140, set = 0, binding = 4) uniform P { vec4 p; } pp;
layout(std140, set = 0, binding = 5) uniform Ops {
  vec4 n;      // x: op count
  vec4 o[64];  // two vectors per op: (kind, cx, cy, r), (push x, push y, scale, spare)
} ops;

vec4 sample0(texture2D t, vec2 uv) { return textureLod(sampler2D(t, smp), uv, 0.0); }

// The 15-tap gaussian of sigma p.z texels: above sigma 2.5 the taps spread apart. Spacing and
// weights are the same for every pixel of a pass, so the vertex stage works them out once:
// a = (spacing, w1, w2, w3), b = (w4, w5, w6, w7), c.x = their total with the centre's 1.
#if defined(ENTRY_vs_gauss)
layout(location = 1) flat out vec4 g_a;
layout(location = 2) flat out vec4 g_b;
layout(location = 3) flat out vec4 g_c;
void main() {
  fullscreen_vertex();
  float sigma = max(pp.p.z, 0.3);
  float spacing = max(1.0, sigma / 2.5);
  float w[7];
  float total = 1.0;
  [[unroll]] for (int k = 1; k <= 7; k++) {
    float x = float(k) * spacing;
    w[k - 1] = exp(-x * x / (2.0 * sigma * sigma));
    total += 2.0 * w[k - 1];
  }
  g_a = vec4(spacing, w[0], w[1], w[2]);
  g_b = vec4(w[3], w[4], w[5], w[6]);
  g_c = vec4(total, 0.0, 0.0, 0.0);
}
#endif

#if defined(ENTRY_fs_blur) || defined(ENTRY_fs_blur2) || defined(ENTRY_fs_disp)
layout(location = 1) flat in vec4 g_a;
layout(location = 2) flat in vec4 g_b;
layout(location = 3) flat in vec4 g_c;

// The gaussian along (p.x, p.y) texels.
vec4 gauss(texture2D t, vec2 uv, vec4 p) {
  vec4 sum = sample0(t, uv);
  float w[7] = float[7](g_a.y, g_a.z, g_a.w, g_b.x, g_b.y, g_b.z, g_b.w);
  [[unroll]] for (int k = 1; k <= 7; k++) {
    vec2 off = p.xy * (float(k) * g_a.x);
    sum += (sample0(t, uv + off) + sample0(t, uv - off)) * w[k - 1];
  }
  return sum / g_c.x;
}
#endif

#if defined(ENTRY_vs_mesh)
layout(location = 0) in vec2 in_pos;
layout(location = 1) in vec4 in_a;
layout(location = 2) in vec4 in_b;
layout(location = 0) out vec4 m_a;
layout(location = 1) out vec4 m_b;
// Frame pixels (y down) to clip space, scaled by the full frame whatever the target's size.
void main() {
  gl_Position = vec4(in_pos.x * U.size.z * 2.0 - 1.0, 1.0 - in_pos.y * U.size.w * 2.0, 0.0, 1.0);
  m_a = in_a;
  m_b = in_b;
}
#endif

#if defined(ENTRY_fs_attr)
layout(location = 0) in vec4 m_a;
layout(location = 0) out vec4 out0;
void main() { out0 = m_a; }
#endif

#if defined(ENTRY_fs_regions)
layout(location = 0) in vec4 m_a;
layout(location = 1) in vec4 m_b;
layout(location = 0) out vec4 out0;
layout(location = 1) out vec4 out1;
void main() {
  out0 = m_a;
  out1 = m_b;
}
#endif

#if defined(ENTRY_fs_blur)
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out0;
void main() { out0 = gauss(t0, v_uv, pp.p); }
#endif

#if defined(ENTRY_fs_blur2)
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out0;
layout(location = 1) out vec4 out1;
void main() {
  out0 = gauss(t0, v_uv, pp.p);
  out1 = gauss(t1, v_uv, pp.p);
}
#endif

#if defined(ENTRY_fs_disp)
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out0;
// The vertical half of the displacement blur, then the ops; d is an offset in source pixels.
void main() {
  vec2 d = gauss(t0, v_uv, pp.p).xy;
  vec2 p = v_uv * U.size.xy;
  int n = min(int(ops.n.x), 32);
  for (int i = 0; i < n; i++) {
    vec4 a = ops.o[2 * i];
    vec4 b = ops.o[2 * i + 1];
    vec2 c = a.yz;
    float r = a.w;
    if (a.x == 1.0) {
      float t = length(p - (c + b.xy)) / r;
      if (t < 1.0) {
        float f = (1.0 - t * t) * (1.0 - t * t);
        d -= b.xy * f;
      }
    } else {
      float rho = length(p - c);
      float w = 1.0 - sstep(r, 1.8 * r, rho);
      float s = b.z * w;
      d -= (p - c) * s / (1.0 + s);
    }
  }
  out0 = vec4(d, 0.0, 1.0);
}
#endif

#if defined(ENTRY_fs_down)
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out0;
void main() { out0 = vec4(sample0(t0, v_uv).rgb, 1.0); }
#endif

#if defined(ENTRY_fs_bilat)
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out0;
// 9 x 9 edge-preserving smoothing: spatial sigma 2 taps, range sigma p.w.
void main() {
  vec4 p = pp.p;
  vec3 c = sample0(t0, v_uv).rgb;
  vec2 stepv = p.xy * p.z;
  float k = -0.5 / max(p.w * p.w, 1e-12);  // a zero range sigma keeps only equal colours
  vec3 sum = vec3(0.0);
  float total = 0.0;
  [[unroll]] for (int j = -4; j <= 4; j++) {
    [[unroll]] for (int i = -4; i <= 4; i++) {
      vec3 s = sample0(t0, v_uv + vec2(float(i), float(j)) * stepv).rgb;
      vec3 dc = s - c;
      float w = exp(-float(i * i + j * j) / 8.0 + dot(dc, dc) * k);
      sum += s * w;
      total += w;
    }
  }
  out0 = vec4(sum / total, 1.0);
}
#endif
