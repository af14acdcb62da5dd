#include "vz/core/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <utility>

namespace {

using vz::core::UniqueFd;

// A pipe whose write end the test hands to a UniqueFd: the read end sees end of file exactly when
// every copy of the write end is closed, whatever descriptor numbers the system reuses.
struct Pipe {
  Pipe() {
    std::array<int, 2> ends{};
    // Non-blocking, so that a read with the writer still open answers at once instead of waiting.
    EXPECT_EQ(::pipe2(ends.data(), O_NONBLOCK | O_CLOEXEC), 0);
    read_end = UniqueFd(ends[0]);
    write_end = ends[1];
  }
  // Whether the write end is still open somewhere: writing works, so the read end has data.
  bool writer_open() const {
    const char byte = 'x';
    return ::write(write_end, &byte, 1) == 1;
  }
  bool reader_sees_end() const {
    char buffer[16];
    ssize_t n;
    while ((n = ::read(read_end.get(), buffer, sizeof buffer)) > 0) {
    }
    return n == 0;
  }
  UniqueFd read_end;
  int write_end = -1;
};

TEST(UniqueFd, ClosesOnceWhenItsOwnerGoes) {
  Pipe pipe;
  { UniqueFd owner(pipe.write_end); }
  EXPECT_TRUE(pipe.reader_sees_end());
}

TEST(UniqueFd, ReleaseGivesTheDescriptorAwayOpen) {
  Pipe pipe;
  int fd = -1;
  {
    UniqueFd owner(pipe.write_end);
    fd = owner.release();
    EXPECT_FALSE(owner.valid());
    EXPECT_EQ(owner.get(), -1);
  }
  EXPECT_EQ(fd, pipe.write_end);
  EXPECT_TRUE(pipe.writer_open());
  ::close(fd);
}

TEST(UniqueFd, MovedFromOwnerClosesNothing) {
  Pipe first;
  UniqueFd moved_from(first.write_end);
  {
    UniqueFd owner(std::move(moved_from));
    EXPECT_EQ(owner.get(), first.write_end);
  }
  EXPECT_TRUE(first.reader_sees_end());
  // The freed number is likely handed out again; the moved-from owner must not close it.
  Pipe second;
  UniqueFd keeper(second.write_end);
  { UniqueFd gone = std::move(moved_from); }
  EXPECT_TRUE(second.writer_open());
}

TEST(UniqueFd, ResetAndAssignmentCloseTheOldDescriptor) {
  Pipe a, b;
  UniqueFd owner(a.write_end);
  owner.reset(b.write_end);
  EXPECT_TRUE(a.reader_sees_end());
  EXPECT_TRUE(b.writer_open());
  owner = UniqueFd();
  EXPECT_TRUE(b.reader_sees_end());
}

TEST(UniqueFd, CloseReportsTheSystemsAnswerAndEmptiesTheOwner) {
  Pipe pipe;
  UniqueFd owner(pipe.write_end);
  EXPECT_TRUE(owner.close().has_value());
  EXPECT_FALSE(owner.valid());
  EXPECT_TRUE(pipe.reader_sees_end());
  EXPECT_TRUE(owner.close().has_value());  // nothing held: nothing to close

  UniqueFd bad(1 << 20);  // not an open descriptor
  auto closed = bad.close();
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error(), std::errc::bad_file_descriptor);
}

}  // namespace
