#pragma once
// Colour helpers shared by the look resolution, the colour samples and the renderer's reference
// tests: the sRGB transfer curve and Oklab over linear sRGB, with the published Oklab constants.
namespace vz::graph {

struct Vec3 {
  float x = 0;
  float y = 0;
  float z = 0;
  friend bool operator==(const Vec3&, const Vec3&) = default;
};

// sRGB-encoded 0..1 to linear.
float to_lin(float c);
// Linear to sRGB-encoded; clamps to 0..1 first.
float to_srgb(float c);
Vec3 to_lin(Vec3 c);
Vec3 to_srgb(Vec3 c);
// Linear sRGB to Oklab (L, a, b); negative cone responses count as 0.
Vec3 oklab(Vec3 rgb);
// Oklab to linear sRGB.
Vec3 unoklab(Vec3 lab);

}  // namespace vz::graph
