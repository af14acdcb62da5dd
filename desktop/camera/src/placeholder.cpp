#include "vz/camera/placeholder.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace vz::camera {

namespace {

constexpr double kGradientStart[3] = {243, 183, 174};
constexpr double kGradientEnd[3] = {251, 225, 214};
constexpr double kTitleColour[3] = {64, 48, 43};
constexpr double kTaglineColour[3] = {130, 108, 101};
constexpr double kAddressColour[3] = {185, 80, 79};
constexpr double kInstructionColour[3] = {154, 132, 125};
constexpr const char* kTitle = "Vesmor";
constexpr const char* kTagline = "Look your best on every call";
constexpr const char* kInstruction = "Open Vesmor to turn the camera on";

// The platform's interface fonts stand for fontconfig's default sans-serif face.
constexpr const char* kFontFamily = "sans-serif";

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const {
    if (p != nullptr) Free(p);
  }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, Deleter<cairo_surface_t, cairo_surface_destroy>>;
using ContextPtr = std::unique_ptr<cairo_t, Deleter<cairo_t, cairo_destroy>>;
using PatternPtr = std::unique_ptr<cairo_pattern_t, Deleter<cairo_pattern_t, cairo_pattern_destroy>>;
using FontDescriptionPtr =
    std::unique_ptr<PangoFontDescription, Deleter<PangoFontDescription, pango_font_description_free>>;

void unref_object(void* object) { g_object_unref(object); }
struct GObjectDeleter {
  void operator()(void* p) const {
    if (p != nullptr) unref_object(p);
  }
};
using LayoutPtr = std::unique_ptr<PangoLayout, GObjectDeleter>;
using FontPtr = std::unique_ptr<PangoFont, GObjectDeleter>;

void set_rgb(cairo_t* cr, const double (&rgb)[3]) {
  cairo_set_source_rgb(cr, rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0);
}

// A text line in one font; no layout when the font cannot be made.
LayoutPtr make_line(cairo_t* cr, const char* text, double size, bool bold) {
  LayoutPtr layout(pango_cairo_create_layout(cr));
  if (!layout) return nullptr;
  // Unhinted outlines and metrics: the mirrored copy then matches the plain one exactly.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  PangoContext* context = pango_layout_get_context(layout.get());
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  FontDescriptionPtr font(pango_font_description_new());
  pango_font_description_set_family(font.get(), kFontFamily);
  pango_font_description_set_weight(font.get(), bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_absolute_size(font.get(), size * PANGO_SCALE);
  FontPtr loaded(pango_context_load_font(context, font.get()));
  if (!loaded) return nullptr;
  pango_layout_set_font_description(layout.get(), font.get());
  pango_layout_set_text(layout.get(), text, -1);
  pango_cairo_update_layout(cr, layout.get());
  return layout;
}

double line_width(PangoLayout* layout) {
  PangoRectangle logical{};
  pango_layout_get_extents(layout, nullptr, &logical);
  return pango_units_to_double(logical.width);
}

// Draws one line centred on x with its baseline at y_up (measured upwards from the bottom).
void draw_line(cairo_t* cr, int h, const char* text, double size, bool bold, const double (&rgb)[3], double x,
               double y_up) {
  LayoutPtr layout = make_line(cr, text, size, bold);
  if (!layout) return;  // no font: this line is left out, the others keep their places
  const double width = line_width(layout.get());
  const double baseline = pango_units_to_double(pango_layout_get_baseline(layout.get()));
  set_rgb(cr, rgb);
  cairo_move_to(cr, x - width / 2, (h - y_up) - baseline);
  pango_cairo_show_layout(cr, layout.get());
}

void draw_text_block(cairo_t* cr, int h, const std::string& address, double x) {
  const PlaceholderLayout g = placeholder_layout(h);
  draw_line(cr, h, kTitle, g.title_size, true, kTitleColour, x, g.title_baseline);
  draw_line(cr, h, kTagline, g.small_size, false, kTaglineColour, x, g.tagline_baseline);
  draw_line(cr, h, address.c_str(), g.small_size, true, kAddressColour, x, g.address_baseline);
  draw_line(cr, h, kInstruction, g.instruction_size, false, kInstructionColour, x, g.instruction_baseline);
}

// Three box passes approximate a Gaussian of the given sigma on an A8 surface.
void blur_alpha(cairo_surface_t* surface, double sigma) {
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface);
  const int h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int radius = std::max(1, static_cast<int>(std::lround(std::sqrt(4.0 * sigma * sigma + 1.0) / 2.0)));
  std::vector<unsigned char> line(static_cast<std::size_t>(std::max(w, h)));
  auto pass = [&](int count, int step, unsigned char* start) {
    for (int i = 0; i < count; ++i) line[i] = start[static_cast<std::ptrdiff_t>(i) * step];
    int sum = 0;
    for (int i = -radius; i <= radius; ++i) sum += (i >= 0 && i < count) ? line[i] : 0;
    const int window = 2 * radius + 1;
    for (int i = 0; i < count; ++i) {
      start[static_cast<std::ptrdiff_t>(i) * step] = static_cast<unsigned char>((sum + window / 2) / window);
      const int out = i - radius;
      const int in = i + radius + 1;
      sum += (in < count ? line[in] : 0) - (out >= 0 ? line[out] : 0);
    }
  };
  for (int round = 0; round < 3; ++round) {
    for (int y = 0; y < h; ++y) pass(w, 1, data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < w; ++x) pass(h, stride, data + x);
  }
  cairo_surface_mark_dirty(surface);
}

void draw_icon(cairo_t* cr, int w, int h, const std::filesystem::path& png) {
  if (png.empty()) return;
  std::error_code error;
  if (!std::filesystem::is_regular_file(png, error)) return;
  SurfacePtr icon(cairo_image_surface_create_from_png(png.c_str()));
  if (!icon || cairo_surface_status(icon.get()) != CAIRO_STATUS_SUCCESS) return;
  const int iw = cairo_image_surface_get_width(icon.get());
  const int ih = cairo_image_surface_get_height(icon.get());
  if (iw <= 0 || ih <= 0) return;
  const double s = 0.22 * h;
  const double left = (w - s) / 2;
  const double top = (h - s) / 2;

  // Shadow: the icon's alpha, blurred, in a warm dark brown at a quarter strength, 0.008 h lower.
  const double sigma = 0.03 * h / 2;
  const int pad = static_cast<int>(std::ceil(3 * sigma)) + 1;
  const int side = static_cast<int>(std::ceil(s));
  SurfacePtr mask(cairo_image_surface_create(CAIRO_FORMAT_A8, side + 2 * pad, side + 2 * pad));
  if (cairo_surface_status(mask.get()) == CAIRO_STATUS_SUCCESS) {
    ContextPtr mc(cairo_create(mask.get()));
    cairo_translate(mc.get(), pad, pad);
    cairo_scale(mc.get(), s / iw, s / ih);
    cairo_set_source_surface(mc.get(), icon.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(mc.get()), CAIRO_FILTER_BEST);
    cairo_paint(mc.get());
    mc.reset();
    blur_alpha(mask.get(), sigma);
    cairo_save(cr);
    cairo_set_source_rgba(cr, 0.25, 0.19, 0.17, 0.25);
    cairo_mask_surface(cr, mask.get(), left - pad, top - pad + 0.008 * h);
    cairo_restore(cr);
  }

  cairo_save(cr);
  cairo_translate(cr, left, top);
  cairo_scale(cr, s / iw, s / ih);
  cairo_set_source_surface(cr, icon.get(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_NONE);
  cairo_rectangle(cr, 0, 0, iw, ih);
  cairo_fill(cr);
  cairo_restore(cr);
}

}  // namespace

PlaceholderLayout placeholder_layout(int height) {
  const double h = height;
  PlaceholderLayout g{};
  g.icon_side = 0.22 * h;
  g.small_size = h / 30;
  g.title_size = h / 13;
  g.instruction_size = h / 38;
  g.title_baseline = 0.5 * h + 0.07 * h;
  g.tagline_baseline = g.title_baseline - h / 14.4;
  g.address_baseline = g.tagline_baseline - 1.5 * g.small_size;
  g.instruction_baseline = g.tagline_baseline - 3.9 * g.small_size;
  return g;
}

void draw_placeholder(const ImageView& bgra, const PlaceholderStyle& style) {
  if (bgra.pixel_format != kPixelBGRA || bgra.width <= 0 || bgra.height <= 0 || bgra.planes[0] == nullptr ||
      bgra.strides[0] < bgra.width * 4 || bgra.strides[0] % 4 != 0) {
    return;
  }
  const int w = bgra.width;
  const int h = bgra.height;
  SurfacePtr surface(cairo_image_surface_create_for_data(bgra.planes[0], CAIRO_FORMAT_ARGB32, w, h, bgra.strides[0]));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return;
  ContextPtr context(cairo_create(surface.get()));
  cairo_t* cr = context.get();
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) return;

  // Top-left corner to bottom-right corner; the axis spans the picture, so every pixel is painted.
  PatternPtr gradient(cairo_pattern_create_linear(0, 0, w, h));
  if (cairo_pattern_status(gradient.get()) == CAIRO_STATUS_SUCCESS) {
    cairo_pattern_add_color_stop_rgb(gradient.get(), 0, kGradientStart[0] / 255, kGradientStart[1] / 255,
                                     kGradientStart[2] / 255);
    cairo_pattern_add_color_stop_rgb(gradient.get(), 1, kGradientEnd[0] / 255, kGradientEnd[1] / 255,
                                     kGradientEnd[2] / 255);
    cairo_pattern_set_extend(gradient.get(), CAIRO_EXTEND_NONE);
    cairo_set_source(cr, gradient.get());
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  }

  const double s = 0.22 * h;
  if (style.draw_icon) draw_icon(cr, w, h, style.icon_png);
  if (!style.draw_text) {
    cairo_surface_flush(surface.get());
    return;
  }

  // The tagline's width sets the column, so its right end stays 0.06 h left of the icon.
  double tagline_width = 0.43 * h;
  if (LayoutPtr tagline = make_line(cr, kTagline, h / 30.0, false)) tagline_width = line_width(tagline.get());
  const double x = 0.5 * w - 0.5 * s - 0.06 * h - 0.5 * tagline_width;

  draw_text_block(cr, h, style.web_address, x);
  cairo_save(cr);
  cairo_translate(cr, w, 0);
  cairo_scale(cr, -1, 1);
  draw_text_block(cr, h, style.web_address, x);
  cairo_restore(cr);
  cairo_surface_flush(surface.get());
}

}  // namespace vz::camera
