#include "vz/graph/color.h"

#include <algorithm>
#include <cmath>

namespace vz::graph {

float to_lin(float c) {
  if (c <= 0.04045f) return c / 12.92f;
  return std::pow((std::max(c, 0.0f) + 0.055f) / 1.055f, 2.4f);
}

float to_srgb(float c) {
  const float x = std::clamp(c, 0.0f, 1.0f);
  if (x <= 0.0031308f) return 12.92f * x;
  return 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
}

Vec3 to_lin(Vec3 c) { return {to_lin(c.x), to_lin(c.y), to_lin(c.z)}; }
Vec3 to_srgb(Vec3 c) { return {to_srgb(c.x), to_srgb(c.y), to_srgb(c.z)}; }

Vec3 oklab(Vec3 c) {
  const float l = 0.4122214708f * c.x + 0.5363325363f * c.y + 0.0514459929f * c.z;
  const float m = 0.2119034982f * c.x + 0.6806995451f * c.y + 0.1073969566f * c.z;
  const float s = 0.0883024619f * c.x + 0.2817188376f * c.y + 0.6299787005f * c.z;
  const float l_ = std::cbrt(std::max(l, 0.0f));
  const float m_ = std::cbrt(std::max(m, 0.0f));
  const float s_ = std::cbrt(std::max(s, 0.0f));
  return {0.2104542553f * l_ + 0.7936177850f * m_ - 0.0040720468f * s_,
          1.9779984951f * l_ - 2.4285922050f * m_ + 0.4505937099f * s_,
          0.0259040371f * l_ + 0.7827717662f * m_ - 0.8086757660f * s_};
}

Vec3 unoklab(Vec3 c) {
  const float l_ = c.x + 0.3963377774f * c.y + 0.2158037573f * c.z;
  const float m_ = c.x - 0.1055613458f * c.y - 0.0638541728f * c.z;
  const float s_ = c.x - 0.0894841775f * c.y - 1.2914855480f * c.z;
  const float l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
  return {4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s,
          -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s,
          -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s};
}

}  // namespace vz::graph
