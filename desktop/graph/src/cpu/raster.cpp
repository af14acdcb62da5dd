#include "cpu/raster.h"

#include <algorithm>
#include <cmath>

namespace vz::graph::cpu {

namespace {

struct Point {
  double x = 0;
  double y = 0;
};

double edge(const Point& a, const Point& b, const Point& p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); }

// With the interior where every edge function is positive (y down), an edge owns the centres on it
// when it is a top edge (horizontal, running right) or a left edge (running up).
bool owns(const Point& a, const Point& b) { return (a.y == b.y && b.x > a.x) || b.y < a.y; }

// Calls texel(x, y, weights of the three vertices) for every centre of rows [y0, y1) and columns
// [0, w) the triangle covers; skips triangles that are degenerate or not finite.
template <typename Texel>
void rasterise(const Vertex* const v[3], const Mesh& mesh, uint32_t w, uint32_t y0, uint32_t y1, Texel&& texel) {
  Point p[3];
  for (int k = 0; k < 3; ++k) p[k] = {double(v[k]->pos.x) * mesh.scale_x, double(v[k]->pos.y) * mesh.scale_y};
  int order[3] = {0, 1, 2};
  double area = edge(p[0], p[1], p[2]);
  if (!std::isfinite(area) || area == 0) return;
  if (area < 0) {
    std::swap(order[1], order[2]);
    area = -area;
  }
  const Point a = p[order[0]], b = p[order[1]], c = p[order[2]];
  const double min_x = std::min({a.x, b.x, c.x}), max_x = std::max({a.x, b.x, c.x});
  const double min_y = std::min({a.y, b.y, c.y}), max_y = std::max({a.y, b.y, c.y});
  // Centres i + 0.5 within the box.
  const double first_x = std::max(0.0, std::ceil(min_x - 0.5)), last_x = std::min(double(w) - 1, std::floor(max_x - 0.5));
  const double first_y = std::max(double(y0), std::ceil(min_y - 0.5)), last_y = std::min(double(y1) - 1, std::floor(max_y - 0.5));
  if (first_x > last_x || first_y > last_y) return;
  const bool own_bc = owns(b, c), own_ca = owns(c, a), own_ab = owns(a, b);
  for (auto y = uint32_t(first_y); y <= uint32_t(last_y); ++y) {
    for (auto x = uint32_t(first_x); x <= uint32_t(last_x); ++x) {
      const Point q{x + 0.5, y + 0.5};
      const double ea = edge(b, c, q), eb = edge(c, a, q), ec = edge(a, b, q);
      if (ea < 0 || eb < 0 || ec < 0) continue;
      if ((ea == 0 && !own_bc) || (eb == 0 && !own_ca) || (ec == 0 && !own_ab)) continue;
      double weights[3];
      weights[order[0]] = ea / area;
      weights[order[1]] = eb / area;
      weights[order[2]] = ec / area;
      texel(x, y, weights);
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
      known = known && index < mesh.vertices.size();   // a short mesh draws the triangles it has
      v[k] = known ? &mesh.vertices[index] : nullptr;
    }
    if (known) each(v);
  }
}

Vec4 interpolate(const Vec4 Vertex::*attr, const Vertex* const v[3], const double weights[3]) {
  auto mix = [&](float Vec4::*ch) {
    return float(weights[0] * (v[0]->*attr).*ch + weights[1] * (v[1]->*attr).*ch + weights[2] * (v[2]->*attr).*ch);
  };
  return {mix(&Vec4::x), mix(&Vec4::y), mix(&Vec4::z), mix(&Vec4::w)};
}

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
  return {uint32_t(left), uint32_t(top), uint32_t(right - left) + 1, uint32_t(bottom - top) + 1};
}

void draw_attribute_rows(const Mesh& mesh, Image& out, uint32_t y0, uint32_t y1) {
  each_triangle(mesh, [&](const Vertex* const v[3]) {
    rasterise(v, mesh, out.w, y0, y1, [&](uint32_t x, uint32_t y, const double weights[3]) {
      const Vec4 a = interpolate(&Vertex::a, v, weights);
      float* t = out.row(y) + std::size_t(x) * 4;
      t[0] = a.x, t[1] = a.y, t[2] = a.z, t[3] = a.w;
    });
  });
}

void draw_region_rows(const Mesh& mesh, Image& ra, Image& rb, uint32_t y0, uint32_t y1) {
  auto blend = [](float* t, const Vec4& v) {
    const float in[4] = {v.x, v.y, v.z, v.w};
    for (int c = 0; c < 4; ++c) t[c] = std::max(t[c], std::clamp(in[c], 0.0f, 1.0f));
  };
  each_triangle(mesh, [&](const Vertex* const v[3]) {
    rasterise(v, mesh, ra.w, y0, y1, [&](uint32_t x, uint32_t y, const double weights[3]) {
      blend(ra.row(y) + std::size_t(x) * 4, interpolate(&Vertex::a, v, weights));
      blend(rb.row(y) + std::size_t(x) * 4, interpolate(&Vertex::b, v, weights));
    });
  });
}

}  // namespace vz::graph::cpu
