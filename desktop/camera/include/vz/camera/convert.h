#pragma once
// Copies and conversions between BGRA and NV12 pictures of any size, aspect kept (letterbox).
#include <memory>

#include "vz/camera/formats.h"

namespace vz::camera {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Where a source of src_w × src_h lands inside dst_w × dst_h: the largest rectangle with the
// source's aspect, centred. With `even` (NV12 destinations) offset and size are even.
Rect letterbox_rect(int src_w, int src_h, int dst_w, int dst_h, bool even);

// Fills a picture with black: BGRA (0, 0, 0, 255), NV12 Y 16 and Cb Cr 128 (video range).
void fill_black(const ImageView& image);

// Copies a picture into one of the same pixel format and size, row by row.
bool copy_image(const ImageView& from, const ImageView& to);

// One reused libswscale context for every conversion: BGRA or NV12 in, BGRA or NV12 out,
// BT.709 video range on the YUV side. The picture is scaled into the letterbox rectangle of the
// destination and the bars are black. Not thread-safe: one owner thread.
class ImageConverter {
 public:
  ImageConverter();
  ~ImageConverter();
  ImageConverter(const ImageConverter&) = delete;
  ImageConverter& operator=(const ImageConverter&) = delete;

  // False when the formats are not ours, a side is not positive, or the scaler refuses.
  bool transfer(const ImageView& from, const ImageView& to);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vz::camera
