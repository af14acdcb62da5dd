#pragma once
// The place samples of a finished recording: up to 40 frames spread over it, each embedded with
// the place model, become the track's place block, and the frame nearest the block's centre with
// the person painted out becomes the recording's place.jpg.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "vz/collect/places/place_embed.h"
#include "vz/collect/recorder/track.h"

namespace vz::collect {

class Uploader;

inline constexpr std::size_t kMaxPlaceSamples = 40;

// The unit-length sum of the block's 384-value room vectors; none when the block is of another
// model or size, holds no such vector, or they cancel out.
std::optional<std::vector<float>> place_block_centroid(const PlaceBlock& block);

// The frames sampled from a track: one per 15 s window (at most 40 windows, spread evenly), the
// window's first frame with a head box, else its first frame with a row.
std::vector<std::uint64_t> place_sample_frames(const Track& track);

// Samples `video` (the recording's raw.mp4) with the uploader's place model and replaces the
// track's place block; the JPEG for place.jpg, or none. Nothing happens without a model, for a
// track already sampled, a missing video or an empty track.
std::optional<std::vector<std::uint8_t>> sample_places(const Uploader& uploader, const std::filesystem::path& video,
                                                       Track& track);
std::optional<std::vector<std::uint8_t>> sample_places(const std::shared_ptr<const PlaceModel>& model,
                                                       const std::filesystem::path& video, Track& track);

// The room picture of a 320 x 180 RGB frame with the person of `head` painted out and softened.
std::vector<std::uint8_t> place_thumbnail(std::span<const std::uint8_t> rgb, const std::array<double, 4>& head);

}  // namespace vz::collect
