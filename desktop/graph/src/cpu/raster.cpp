#include "cpu/raster.h"

#include <algorithm>
#include <cmath>

namespace vz::graph::cpu {

namespace {

struct Point {
  double x = 0;
  double y = 0;
};

double edge(const Point& a, const Point& b, const Point& p) {
  return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

// With the interior where every edge function is positive (y down), an edge owns the centres on it
// when it is a top edge (horizontal, running right) or a left edge (running up).
bool owns(const Point& a, const Point& b) { return (a.y == b.y && b.x > a.x) || b.y < a.y; }

// Calls texel(x, y, weight of the draw's vertex 1, of vertex 2) for every centre of rows [y0, y1)
// and columns [0, w) the triangle covers, texel being what make_texel() returns; skips triangles
// that are degenerate or not finite. A band's rows meet few of the triangles: the others are left
// before anything else of them (make_texel included) is worked out.
template <typename MakeTexel>
void rasterise(const Vertex* const v[3], const Mesh& mesh, uint32_t w, uint32_t y0, uint32_t y1,
               MakeTexel&& make_texel) {
  double left = 0.5, right = w - 0.5;  // the centres drawn
  if (mesh.clip) {
    const auto [cx, cy, cw, ch] = *mesh.clip;
    y0 = std::max(y0, cy);
    y1 = std::min(y1, cy + ch);
    left = cx + 0.5;
    right = std::min(double(w), double(cx) + cw) - 0.5;
  }
  Point p[3];
  for (int k = 0; k < 3; ++k) p[k] = {double(v[k]->pos.x) * mesh.scale_x, double(v[k]->pos.y) * mesh.scale_y};
  const double min_y = std::min({p[0].y, p[1].y, p[2].y}), max_y = std::max({p[0].y, p[1].y, p[2].y});
  const double first_y = std::max(double(y0), std::ceil(min_y - 0.5));
  const double last_y = std::min(double(y1) - 1, std::floor(max_y - 0.5));
  if (first_y > last_y || w == 0) return;
  const double area = edge(p[0], p[1], p[2]);
  if (!std::isfinite(area) || area == 0) return;
  const double inv_area = 1 / area;
  // The weight of vertex k is the edge function of the edge facing it over the (signed) area; the
  // edge owns the centres on it by the direction it runs in the triangle turned positive.
  const bool flipped = area < 0;
  bool own[3];
  for (int k = 0; k < 3; ++k) {
    const Point& s = p[(k + 1) % 3];
    const Point& e = p[(k + 2) % 3];
    own[k] = flipped ? owns(e, s) : owns(s, e);
  }
  auto texel = make_texel();
  for (auto y = uint32_t(first_y); y <= uint32_t(last_y); ++y) {
    const double qy = y + 0.5;
    // Each weight is linear in x along the row: slope * x + base; keep it at 0 or above.
    double lo = left, hi = right;
    double slope[3], base[3];
    for (int k = 0; k < 3; ++k) {
      const Point& s = p[(k + 1) % 3];
      const Point& e = p[(k + 2) % 3];
      slope[k] = -(e.y - s.y) * inv_area;
      base[k] = ((e.x - s.x) * (qy - s.y) + (e.y - s.y) * s.x) * inv_area;
      if (slope[k] > 0)
        lo = std::max(lo, -base[k] / slope[k]);
      else if (slope[k] < 0)
        hi = std::min(hi, -base[k] / slope[k]);
      else if (base[k] < 0)
        hi = -1;
    }
    if (!(lo <= hi + 1)) continue;
    // One texel of slack each way: the exact test below decides.
    const double from = std::max(left - 0.5, std::ceil(lo - 0.5) - 1);
    const double to = std::min(right - 0.5, std::floor(hi - 0.5) + 1);
    auto covered = [&](double xf) {
      const double qx = xf + 0.5;
      const double w0 = slope[0] * qx + base[0], w1 = slope[1] * qx + base[1], w2 = slope[2] * qx + base[2];
      if (w0 < 0 || w1 < 0 || w2 < 0) return false;
      return !((w0 == 0 && !own[0]) || (w1 == 0 && !own[1]) || (w2 == 0 && !own[2]));
    };
    // Each weight, as rounded, never decreases or never increases along the row, so the centres
    // covered are those between the first and the last: only the ends are tested.
    double first = from, last = to;
    while (first <= to && !covered(first)) ++first;
    if (first > to) continue;
    while (!covered(last)) --last;
    for (double xf = first; xf <= last; ++xf) {
      const double qx = xf + 0.5;
      texel(uint32_t(xf), y, slope[1] * qx + base[1], slope[2] * qx + base[2]);
    }
  }
}

template <typename Each>
void each_triangle(const Mesh& mesh, Each&& each) {
  const std::size_t count = mesh.indices.empty() ? mesh.vertices.size() / 3 : mesh.indices.size() / 3;
  for (std::size_t t = 0; t < count; ++t) {
    const Vertex* v[3];
    bool known = true;
    for (int k = 0; k < 3; ++k) {
      const std::size_t index = mesh.indices.empty() ? t * 3 + k : mesh.indices[t * 3 + k];
      known = known && index < mesh.vertices.size();  // a short mesh draws the triangles it has
      v[k] = known ? &mesh.vertices[index] : nullptr;
    }
    if (known) each(v);
  }
}

// An attribute across a triangle: its value at vertex 0 and its changes towards vertices 1 and 2.
struct Plane {
  float at0[4], to1[4], to2[4];
  Plane(const Vec4 Vertex::*attr, const Vertex* const v[3]) {
    const Vec4 &p0 = v[0]->*attr, &p1 = v[1]->*attr, &p2 = v[2]->*attr;
    const float a[4] = {p0.x, p0.y, p0.z, p0.w}, b[4] = {p1.x, p1.y, p1.z, p1.w}, c[4] = {p2.x, p2.y, p2.z, p2.w};
    for (int k = 0; k < 4; ++k) at0[k] = a[k], to1[k] = b[k] - a[k], to2[k] = c[k] - a[k];
  }
  void at(double w1, double w2, float* out) const {
    const float f1 = float(w1), f2 = float(w2);
    for (int k = 0; k < 4; ++k) out[k] = at0[k] + f1 * to1[k] + f2 * to2[k];
  }
};

}  // namespace

Rect mesh_texels(const Mesh& mesh, uint32_t w, uint32_t h) {
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  each_triangle(mesh, [&](const Vertex* const v[3]) {
    for (int k = 0; k < 3; ++k) {
      const double x = double(v[k]->pos.x) * mesh.scale_x, y = double(v[k]->pos.y) * mesh.scale_y;
      if (!std::isfinite(x) || !std::isfinite(y)) return;
    }
    for (int k = 0; k < 3; ++k) {
      const double x = double(v[k]->pos.x) * mesh.scale_x, y = double(v[k]->pos.y) * mesh.scale_y;
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
  });
  if (!(x0 <= x1 && y0 <= y1)) return {0, 0, 0, 0};
  const double left = std::max(0.0, std::ceil(x0 - 0.5)), right = std::min(double(w) - 1, std::floor(x1 - 0.5));
  const double top = std::max(0.0, std::ceil(y0 - 0.5)), bottom = std::min(double(h) - 1, std::floor(y1 - 0.5));
  if (left > right || top > bottom) return {0, 0, 0, 0};
  const Rect box{uint32_t(left), uint32_t(top), uint32_t(right - left) + 1, uint32_t(bottom - top) + 1};
  if (!mesh.clip) return box;
  const auto& c = *mesh.clip;
  const uint32_t from_x = std::max(box[0], c[0]), from_y = std::max(box[1], c[1]);
  const uint32_t to_x = std::min(box[0] + box[2], c[0] + c[2]), to_y = std::min(box[1] + box[3], c[1] + c[3]);
  if (to_x <= from_x || to_y <= from_y) return {0, 0, 0, 0};
  return {from_x, from_y, to_x - from_x, to_y - from_y};
}

void draw_attribute_rows(const Mesh& mesh, Image& out, uint32_t y0, uint32_t y1) {
  each_triangle(mesh, [&](const Vertex* const v[3]) {
    rasterise(v, mesh, out.w, y0, y1, [&] {
      return [&out, a = Plane(&Vertex::a, v)](uint32_t x, uint32_t y, double w1, double w2) {
        a.at(w1, w2, out.row(y) + std::size_t(x) * 4);
      };
    });
  });
}

void draw_region_rows(const Mesh& mesh, Image& ra, Image& rb, uint32_t y0, uint32_t y1) {
  auto blend = [](float* t, const Plane& plane, double w1, double w2) {
    float v[4];
    plane.at(w1, w2, v);
    for (int c = 0; c < 4; ++c) t[c] = std::max(t[c], std::clamp(v[c], 0.0f, 1.0f));
  };
  each_triangle(mesh, [&](const Vertex* const v[3]) {
    rasterise(v, mesh, ra.w, y0, y1, [&] {
      return [&, a = Plane(&Vertex::a, v), b = Plane(&Vertex::b, v)](uint32_t x, uint32_t y, double w1, double w2) {
        blend(ra.row(y) + std::size_t(x) * 4, a, w1, w2);
        blend(rb.row(y) + std::size_t(x) * 4, b, w1, w2);
      };
    });
  });
}

}  // namespace vz::graph::cpu
