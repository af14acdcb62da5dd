#include "reference.h"

#include <algorithm>
#include <cmath>

namespace vz::test_graph::reference {

double to_lin(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((std::max(c, 0.0) + 0.055) / 1.055, 2.4); }
double to_srgb(double c) {
  const double x = std::clamp(c, 0.0, 1.0);
  return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
}

std::array<double, 3> lab_of(const std::array<double, 3>& srgb) {
  const double r = to_lin(srgb[0]), g = to_lin(srgb[1]), b = to_lin(srgb[2]);
  const double l = std::cbrt(std::max(0.0, 0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b));
  const double m = std::cbrt(std::max(0.0, 0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b));
  const double s = std::cbrt(std::max(0.0, 0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b));
  return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
          1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
          0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

std::array<double, 3> srgb_of(const std::array<double, 3>& lab) {
  const double l_ = lab[0] + 0.3963377774 * lab[1] + 0.2158037573 * lab[2];
  const double m_ = lab[0] - 0.1055613458 * lab[1] - 0.0638541728 * lab[2];
  const double s_ = lab[0] - 0.0894841775 * lab[1] - 1.2914855480 * lab[2];
  const double l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
  return {to_srgb(4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s),
          to_srgb(-1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s),
          to_srgb(-0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s)};
}

double smooth(double e0, double e1, double v) {
  const double t = std::clamp((v - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

Px Image::at(uint32_t x, uint32_t y) const {
  const std::size_t i = (std::size_t(y) * w + x) * 4;
  return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

Image from_target(const graph::VulkanSink::Target& t) {
  Image img{t.width, t.height, std::vector<double>(t.rgba.begin(), t.rgba.end())};
  return img;
}

Image from_rgba8(const std::vector<uint8_t>& px, uint32_t w, uint32_t h) {
  Image img{w, h, std::vector<double>(px.size())};
  for (std::size_t i = 0; i < px.size(); ++i) img.rgba[i] = px[i] / 255.0;
  return img;
}

Px sample(const Image& img, double u, double v) {
  const double x = u * img.w - 0.5, y = v * img.h - 0.5;
  const double x0 = std::floor(x), y0 = std::floor(y);
  const double fx = x - x0, fy = y - y0;
  auto texel = [&](double xi, double yi) {
    const auto cx = uint32_t(std::clamp<double>(xi, 0, img.w - 1));
    const auto cy = uint32_t(std::clamp<double>(yi, 0, img.h - 1));
    return img.at(cx, cy);
  };
  const Px a = texel(x0, y0), b = texel(x0 + 1, y0), c = texel(x0, y0 + 1), d = texel(x0 + 1, y0 + 1);
  Px out{};
  for (int k = 0; k < 4; ++k) {
    out[k] = (a[k] * (1 - fx) + b[k] * fx) * (1 - fy) + (c[k] * (1 - fx) + d[k] * fx) * fy;
  }
  return out;
}

Px gauss(const Image& img, double u, double v, const graph::Vec4& p) {
  const double sigma = std::max<double>(p.z, 0.3);
  const double spacing = std::max(1.0, sigma / 2.5);
  Px sum = sample(img, u, v);
  double total = 1;
  for (int k = 1; k <= 7; ++k) {
    const double x = k * spacing;
    const double w = std::exp(-x * x / (2 * sigma * sigma));
    const Px a = sample(img, u + p.x * x, v + p.y * x);
    const Px b = sample(img, u - p.x * x, v - p.y * x);
    for (int c = 0; c < 4; ++c) sum[c] += (a[c] + b[c]) * w;
    total += 2 * w;
  }
  for (double& c : sum) c /= total;
  return sum;
}

Image blur(const Image& in, uint32_t w, uint32_t h, const graph::Vec4& p) {
  return run_pass(w, h, [&](double u, double v) { return gauss(in, u, v, p); });
}

Image down(const Image& in, uint32_t w, uint32_t h) {
  return run_pass(w, h, [&](double u, double v) {
    Px s = sample(in, u, v);
    s[3] = 1;
    return s;
  });
}

Image bilat(const Image& in, uint32_t w, uint32_t h, const graph::Vec4& p) {
  return run_pass(w, h, [&](double u, double v) {
    const Px c = sample(in, u, v);
    const double k = -0.5 / (double(p.w) * p.w);
    Px sum{};
    double total = 0;
    for (int j = -4; j <= 4; ++j) {
      for (int i = -4; i <= 4; ++i) {
        const Px s = sample(in, u + i * double(p.x) * p.z, v + j * double(p.y) * p.z);
        const double d2 = (s[0] - c[0]) * (s[0] - c[0]) + (s[1] - c[1]) * (s[1] - c[1]) + (s[2] - c[2]) * (s[2] - c[2]);
        const double wgt = std::exp(-(i * i + j * j) / 8.0 + d2 * k);
        for (int ch = 0; ch < 3; ++ch) sum[ch] += s[ch] * wgt;
        total += wgt;
      }
    }
    return Px{sum[0] / total, sum[1] / total, sum[2] / total, 1};
  });
}

Image disp(const Image& in, uint32_t w, uint32_t h, const graph::Vec4& p, const std::vector<graph::Op>& ops,
           double frame_w, double frame_h) {
  return run_pass(w, h, [&](double u, double v) {
    const Px g = gauss(in, u, v, p);
    double dx = g[0], dy = g[1];
    const double px = u * frame_w, py = v * frame_h;
    for (std::size_t i = 0; i < std::min<std::size_t>(ops.size(), 32); ++i) {
      const graph::Op& op = ops[i];
      if (op.kind == 1) {
        const double t = std::hypot(px - (op.cx + op.push_x), py - (op.cy + op.push_y)) / op.radius;
        if (t < 1) {
          const double f = (1 - t * t) * (1 - t * t);
          dx -= op.push_x * f;
          dy -= op.push_y * f;
        }
      } else {
        const double rho = std::hypot(px - op.cx, py - op.cy);
        const double w = 1 - smooth(op.radius, 1.8 * op.radius, rho);
        const double s = op.scale * w;
        dx -= (px - op.cx) * s / (1 + s);
        dy -= (py - op.cy) * s / (1 + s);
      }
    }
    return Px{dx, dy, 0, 1};
  });
}

std::array<double, 3> finish(const std::array<double, 3>& c, const std::array<double, 3>& g, const graph::Uniforms& u,
                             bool in_face, double skin) {
  const graph::Vec4 zero{};
  if (u.retouch1 == zero && u.retouch2 == zero) return c;
  std::array<double, 3> lab = lab_of(c);
  double& L = lab[0];
  const double Lg = lab_of(g)[0];
  const double fw = in_face ? 0.5 + 0.5 * skin : 0.5;
  L += u.retouch2.x * 0.15 * (1 - smooth(0.20, 0.72, Lg)) * fw;
  L += 0.012 * u.retouch1.x * (1 - L);
  L -= 0.20 * u.retouch2.y * std::max(L - 0.85, 0.0);
  if (u.retouch2.z > 0) {
    const double mid = 1 - 1.4 * std::abs(L - 0.55);
    L += 0.45 * u.retouch2.z * (L - Lg) * std::clamp(mid, 0.2, 1.0);
  }
  const double br = u.retouch2.w;
  L = br > 0 ? L + 0.14 * br * (1 - L) : L + 0.14 * br * L;
  lab[1] -= 0.003 * u.retouch1.y;
  lab[2] -= 0.017 * u.retouch1.y;
  const double sat = std::max(1.0 + u.retouch1.w, 0.0);
  lab[1] *= sat;
  lab[2] *= sat;
  return srgb_of(lab);
}

double neighbour_step(const Image& img) {
  double best = 0;
  for (uint32_t y = 0; y < img.h; ++y) {
    for (uint32_t x = 0; x < img.w; ++x) {
      const Px a = img.at(x, y);
      if (x + 1 < img.w) {
        const Px b = img.at(x + 1, y);
        for (int c = 0; c < 4; ++c) best = std::max(best, std::abs(a[c] - b[c]));
      }
      if (y + 1 < img.h) {
        const Px b = img.at(x, y + 1);
        for (int c = 0; c < 4; ++c) best = std::max(best, std::abs(a[c] - b[c]));
      }
    }
  }
  return best;
}

}  // namespace vz::test_graph::reference
