#pragma once
// A conversion stream whose "conversion thread" is the test itself: answer() turns every block sent
// so far into a piece of the same positions holding `converted`, unless it has stopped answering.
// The voice stage can then be followed sample by sample.
#include <cstdint>
#include <optional>
#include <vector>

#include "vz/voices/conversion_stream.h"

namespace vz::voices::test {

struct FakeConversion {
  core::ChannelReceiver<VoiceJob> jobs;
  core::ChannelSender<VoicePiece> pieces;
  float converted = 0.5f;
  bool answering = true;
  std::vector<uint64_t> reset_sequences;

  void answer() {
    while (auto job = jobs.try_recv()) {
      if (auto* reset = std::get_if<VoiceJob::Reset>(&job->job)) reset_sequences.push_back(reset->sequence);
      auto* block = std::get_if<VoiceJob::Block>(&job->job);
      if (!block || !answering) continue;
      (void)pieces.send(VoicePiece{std::vector<float>(block->samples.size(), converted), block->sequence,
                                   static_cast<int64_t>(block->position)});
    }
  }
};

// A stream with the loader's default options whose other ends go to `fake`.
inline ConversionStream fake_stream(std::optional<FakeConversion>& fake) {
  auto [job_tx, job_rx] = core::unbounded_channel<VoiceJob>();
  auto [piece_tx, piece_rx] = core::unbounded_channel<VoicePiece>();
  fake.emplace(FakeConversion{std::move(job_rx), std::move(piece_tx)});
  RvcOptions options;
  const auto geometry = window_geometry(options);
  return ConversionStream{.jobs = std::move(job_tx),
                          .pieces = std::move(piece_rx),
                          .options = options,
                          .stats = std::make_shared<VoiceStats>(),
                          .block48 = 48 * options.block_ms,
                          .out_frames = geometry->out_frames};
}

}  // namespace vz::voices::test
