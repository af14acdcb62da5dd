#include "vz/voices/conversion_stream.h"

namespace vz::voices {

void ConversionStream::reset() {
  ++sequence;
  stats->resets.fetch_add(1, std::memory_order_relaxed);
  (void)jobs.send(VoiceJob{VoiceJob::Reset{sequence}});
  converted.clear();
  dry_start -= static_cast<int64_t>(position);
  position = 0;
  gain = 0.0f;
}

void ConversionStream::forget_dry() {
  dry.clear();
  dry_start = 0;
}

Result<ConversionStream> start_conversion(std::unique_ptr<VoiceModel> model, const RvcOptions& options) {
  auto geometry = window_geometry(options);
  if (!geometry) return std::unexpected(geometry.error());
  auto [job_tx, job_rx] = core::unbounded_channel<VoiceJob>();
  auto [piece_tx, piece_rx] = core::unbounded_channel<VoicePiece>();
  auto stats = std::make_shared<VoiceStats>();
  start_rvc_thread(std::move(job_rx), std::move(piece_tx), std::move(model), options, stats);
  return ConversionStream{.jobs = std::move(job_tx),
                          .pieces = std::move(piece_rx),
                          .options = options,
                          .stats = std::move(stats),
                          .block48 = 48 * options.block_ms,
                          .out_frames = geometry->out_frames};
}

}  // namespace vz::voices
