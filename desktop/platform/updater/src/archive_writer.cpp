#include "archive_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "vz/core/thread.h"

namespace vz::updater {

ArchiveWriter::ArchiveWriter(int fd, std::filesystem::path file)
    : fd_(fd), file_(std::move(file)), free_(core::channel<Piece>(kPieces)) {
  for (std::size_t i = 0; i < kPieces; ++i) (void)free_.first.try_send(Piece{std::vector<char>(kPieceBytes), 0});
  auto [sender, receiver] = core::channel<Piece>(kPieces);
  to_write_.emplace(std::move(sender));
  thread_ = core::start_named_thread(
      "vz-update-write", [this, filled = std::move(receiver)](std::stop_token) mutable { run(std::move(filled)); });
}

ArchiveWriter::~ArchiveWriter() {
  to_write_.reset();
  if (thread_.joinable()) thread_.join();
}

std::optional<ArchiveWriter::Piece> ArchiveWriter::next() {
  auto piece = free_.second.recv();
  if (!piece || failed_.load(std::memory_order_acquire)) return std::nullopt;
  piece->size = 0;
  return std::move(*piece);
}

void ArchiveWriter::put(Piece piece) { (void)to_write_->send(std::move(piece)); }

std::expected<std::array<std::uint8_t, 64>, std::string> ArchiveWriter::finish() {
  to_write_.reset();  // the thread ends once the queue is empty
  if (thread_.joinable()) thread_.join();
  if (failed_.load(std::memory_order_acquire)) return std::unexpected(failure_);
  return hash_.finish();
}

// Every piece goes back to the free list, written or not, so next() never waits for ever.
void ArchiveWriter::run(core::ChannelReceiver<Piece> filled) {
  while (auto piece = filled.recv()) {
    if (!failed_.load(std::memory_order_relaxed)) write_piece(*piece);
    (void)free_.first.try_send(std::move(*piece));
  }
}

void ArchiveWriter::write_piece(const Piece& piece) {
  hash_.update(std::span(reinterpret_cast<const std::uint8_t*>(piece.bytes.data()), piece.size));
  const char* at = piece.bytes.data();
  std::size_t left = piece.size;
  while (left > 0) {
    const ssize_t wrote = ::write(fd_, at, left);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) {
      failure_ = "can't write " + file_.string() + ": " + std::strerror(errno);
      failed_.store(true, std::memory_order_release);
      return;
    }
    at += wrote;
    left -= static_cast<std::size_t>(wrote);
  }
}

}  // namespace vz::updater
