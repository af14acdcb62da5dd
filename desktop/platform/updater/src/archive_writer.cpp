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
  auto [to_hash, filled] = core::channel<Piece>(kPieces);
  auto [to_write, hashed] = core::channel<Piece>(kPieces);
  to_hash_.emplace(std::move(to_hash));
  writer_ = core::start_named_thread("vz-update-write", [this, hashed = std::move(hashed)](std::stop_token) mutable {
    write_pieces(std::move(hashed));
  });
  hasher_ = core::start_named_thread(
      "vz-update-hash", [this, filled = std::move(filled), to_write = std::move(to_write)](std::stop_token) mutable {
        hash_pieces(std::move(filled), std::move(to_write));
      });
}

ArchiveWriter::~ArchiveWriter() {
  to_hash_.reset();
  if (hasher_.joinable()) hasher_.join();
  if (writer_.joinable()) writer_.join();
}

std::optional<ArchiveWriter::Piece> ArchiveWriter::next() {
  auto piece = free_.second.recv();
  if (!piece || failed_.load(std::memory_order_acquire)) return std::nullopt;
  piece->size = 0;
  return std::move(*piece);
}

void ArchiveWriter::put(Piece piece) { (void)to_hash_->send(std::move(piece)); }

std::expected<std::array<std::uint8_t, 64>, std::string> ArchiveWriter::finish() {
  to_hash_.reset();  // the hashing thread ends once its queue is empty, and then the writing one
  if (hasher_.joinable()) hasher_.join();
  if (writer_.joinable()) writer_.join();
  if (failed_.load(std::memory_order_acquire)) return std::unexpected(failure_);
  return hash_.finish();
}

// Leaving, the thread drops `hashed`'s sender: the writing thread ends after the last piece.
void ArchiveWriter::hash_pieces(core::ChannelReceiver<Piece> filled, core::ChannelSender<Piece> hashed) {
  while (auto piece = filled.recv()) {
    if (!failed_.load(std::memory_order_relaxed)) {
      hash_.update(std::span(reinterpret_cast<const std::uint8_t*>(piece->bytes.data()), piece->size));
    }
    (void)hashed.send(std::move(*piece));
  }
}

// Every piece goes back to the free list, written or not, so next() never waits for ever.
void ArchiveWriter::write_pieces(core::ChannelReceiver<Piece> hashed) {
  while (auto piece = hashed.recv()) {
    if (!failed_.load(std::memory_order_relaxed)) write_piece(*piece);
    (void)free_.first.try_send(std::move(*piece));
  }
}

void ArchiveWriter::write_piece(const Piece& piece) {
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
