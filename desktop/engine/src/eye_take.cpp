#include "vz/engine/eye_take.h"

#include <array>
#include <system_error>

#include "vz/core/files.h"
#include "vz/core/json.h"

namespace vz::engine {

namespace {

constexpr std::array<std::string_view, 5> kKindNames = {"camera", "turn", "dot", "screen", "wait"};

// A two-element array whose items `read(index)` reads.
template <typename Read>
bool pull_pair(core::JsonPull& in, Read&& read) {
  const auto kind = in.peek();
  if (!kind) return false;
  if (*kind != core::JsonPull::Kind::kArray) return core::pull_type_fault(in, "a tuple of size 2");
  in.begin_array();
  std::size_t count = 0;
  while (in.next_item()) {
    if (count == 2) return in.fail("invalid length 3, expected a tuple of size 2", in.token_start());
    if (!read(count++)) return false;
  }
  if (!in.ok()) return false;
  if (count != 2)
    return in.fail("invalid length " + std::to_string(count) + ", expected a tuple of size 2", in.offset() - 1);
  return true;
}

// null reads as none.
bool pull_null(core::JsonPull& in, bool& was_null) {
  const auto kind = in.peek();
  was_null = kind == core::JsonPull::Kind::kNull;
  if (!was_null) return kind.has_value();
  core::Json null;
  return in.read_scalar(null);
}

bool pull_point(core::JsonPull& in, ScreenPoint& out) {
  return pull_pair(in, [&](std::size_t i) { return core::pull_json_value(in, out[i]); });
}

bool pull_optional_point(core::JsonPull& in, std::optional<ScreenPoint>& out) {
  bool was_null = false;
  if (!pull_null(in, was_null)) return false;
  if (was_null) return out.reset(), true;
  ScreenPoint point{};
  if (!pull_point(in, point)) return false;
  out = point;
  return true;
}

bool pull_dot(core::JsonPull& in, std::optional<DotPath>& out) {
  bool was_null = false;
  if (!pull_null(in, was_null)) return false;
  if (was_null) return out.reset(), true;
  DotPath path{};
  if (!pull_pair(in, [&](std::size_t i) { return pull_point(in, path[i]); })) return false;
  out = path;
  return true;
}

bool pull_kind(core::JsonPull& in, SegKind& out) {
  std::string word;
  if (!core::pull_json_value(in, word)) return false;
  if (auto kind = seg_kind_from_name(word)) {
    out = *kind;
    return true;
  }
  return in.fail("unknown variant `" + word + "`, expected one of `camera`, `turn`, `dot`, `screen`, `wait`",
                 in.token_start());
}

bool pull_seg(core::JsonPull& in, Seg& seg) {
  static constexpr std::array<std::string_view, 4> kKeys = {"kind", "from_ms", "to_ms", "dot"};
  static constexpr core::PullRecordShape kShape{"struct Seg", kKeys, 0b0111};
  return core::pull_json_record(in, kShape, [&](std::size_t field) {
    switch (field) {
      case 0: return pull_kind(in, seg.kind);
      case 1: return core::pull_json_value(in, seg.from_ms);
      case 2: return core::pull_json_value(in, seg.to_ms);
      default: return pull_dot(in, seg.dot);
    }
  });
}

// [time, landmarks or null]
bool pull_frame(core::JsonPull& in, TakeFrame& frame) {
  return pull_pair(in, [&](std::size_t i) {
    return i == 0 ? core::pull_json_value(in, frame.t_ms) : core::pull_json_value(in, frame.landmarks);
  });
}

void write_point(core::JsonStream& out, const ScreenPoint& p) {
  out.begin_array().value_f32(p[0]).value_f32(p[1]).end_array();
}

}  // namespace

std::optional<SegKind> seg_kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == name) return static_cast<SegKind>(i);
  }
  return std::nullopt;
}

std::string_view seg_kind_name(SegKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < kKindNames.size() ? kKindNames[index] : std::string_view("wait");
}

std::string take_json(const Take& take) {
  core::JsonStream out(core::JsonStream::Form::kCompact);
  out.begin_object();
  out.key("w").value(static_cast<std::uint64_t>(take.w));
  out.key("h").value(static_cast<std::uint64_t>(take.h));
  out.key("cue_ms").value(take.cue_ms);
  out.key("end_ms").value(take.end_ms);
  out.key("frames").begin_array();
  for (const TakeFrame& frame : take.frames) {
    out.begin_array().value(frame.t_ms);
    if (frame.landmarks) {
      out.begin_array();
      for (float v : *frame.landmarks) out.value_f32(v);
      out.end_array();
    } else {
      out.value(nullptr);
    }
    out.end_array();
  }
  out.end_array();
  out.key("segs").begin_array();
  for (const Seg& seg : take.segs) {
    out.begin_object();
    out.key("kind").value(seg_kind_name(seg.kind));
    out.key("from_ms").value(seg.from_ms);
    out.key("to_ms").value(seg.to_ms);
    if (seg.dot) {
      out.key("dot").begin_array();
      write_point(out, (*seg.dot)[0]);
      write_point(out, (*seg.dot)[1]);
      out.end_array();
    }
    out.end_object();
  }
  out.end_array();
  if (take.screen) {
    out.key("screen");
    write_point(out, *take.screen);
  }
  out.end_object();
  return std::move(out).take();
}

std::expected<Take, std::string> parse_take_json(std::string_view text) {
  static constexpr std::array<std::string_view, 7> kKeys = {"w", "h", "cue_ms", "end_ms", "frames", "segs", "screen"};
  static constexpr core::PullRecordShape kShape{"struct Take", kKeys, 0b011011};
  Take take;
  core::JsonPull in(text);
  core::pull_json_record(in, kShape, [&](std::size_t field) {
    switch (field) {
      case 0: return core::pull_json_value(in, take.w);
      case 1: return core::pull_json_value(in, take.h);
      case 2: return core::pull_json_value(in, take.cue_ms);
      case 3: return core::pull_json_value(in, take.end_ms);
      case 4: return core::pull_json_array(in, take.frames, pull_frame);
      case 5: return core::pull_json_array(in, take.segs, pull_seg);
      default: return pull_optional_point(in, take.screen);
    }
  });
  if (!in.finish()) return std::unexpected(in.error()->message);
  return take;
}

std::expected<Take, std::string> read_take_file(const std::filesystem::path& file) {
  auto text = core::read_file_capped(file, kMaxTakeFileBytes);
  if (!text) {
    if (text.error() == std::errc::file_too_large) {
      return std::unexpected(file.string() + ": larger than " + std::to_string(kMaxTakeFileBytes >> 20) + " MiB");
    }
    return std::unexpected(file.string() + ": " + text.error().message());
  }
  auto take = parse_take_json(*text);
  if (!take) return std::unexpected(file.string() + ": " + take.error());
  return take;
}

}  // namespace vz::engine
