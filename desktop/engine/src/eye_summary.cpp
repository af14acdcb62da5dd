#include "vz/core/json.h"
#include "vz/engine/eye_take.h"

namespace vz::engine {

std::string eye_summary_json(const EyeSummary& s) {
  core::JsonStream out(core::JsonStream::Form::kCompact);
  out.begin_object();
  out.key("seconds").value_f32(s.seconds);
  out.key("frames").value(s.frames);
  out.key("face").value_f32(s.face);
  out.key("cam_open").value_f32(s.cam_open);
  out.key("cam_spread").value_f32(s.cam_spread);
  out.key("turn_open").value_f32(s.turn_open);
  out.key("turn_spread").value_f32(s.turn_spread);
  out.key("screen_open").value_f32(s.screen_open);
  out.key("screen_off").value_f32(s.screen_off);
  out.key("dot_follow").value_f32(s.dot_follow);
  out.end_object();
  return std::move(out).take();
}

}  // namespace vz::engine
