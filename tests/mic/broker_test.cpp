// The broker in test mode (and once socket-activated) against real clients: the raw protocol, the
// client functions, the writer helper and a reader in another account.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/falloc.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "mic_test_support.h"
#include "vz/core/process.h"
#include "vz/mic/broker_client.h"
#include "vz/test/exec_after_request.h"
#include "vz/test/fork_exec_sender.h"
#include "vz/test/temp_dir.h"

namespace {

using vz::mic::test::Child;

constexpr const char* kName = "vz-test-broker";

RingRequest good_request(uint32_t role) {
  RingRequest r{};
  r.bits = VZ_MIC_REQUEST_BITS;
  r.size = 40;
  r.id = VZ_MIC_REQUEST_ID;
  r.magic = VZ_MIC_MAGIC;
  r.version = 1;
  r.role = role;
  return r;
}

std::string runtime_dir() { return std::getenv("XDG_RUNTIME_DIR"); }

int raw_connect(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A listening socket as systemd's socket unit makes one, without the credentials option; -1 on failure.
int systemd_style_listener(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// Waits for the broker's answer: the reply's length (0 when the broker closed the connection
// without one), the reply, and the descriptor it carried (or -1).
struct Answer {
  ssize_t length = -1;
  RingReply reply{};
  int fd = -1;
};
Answer receive(int conn, int timeout_ms = 5000) {
  Answer a;
  pollfd p{conn, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) != 1) return a;
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int))];
  iovec iov{&a.reply, sizeof a.reply};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  a.length = recvmsg(conn, &msg, MSG_CMSG_CLOEXEC);
  for (cmsghdr* h = CMSG_FIRSTHDR(&msg); h != nullptr; h = CMSG_NXTHDR(&msg, h)) {
    if (h->cmsg_type == SCM_RIGHTS) std::memcpy(&a.fd, CMSG_DATA(h), sizeof(int));
  }
  return a;
}

class BrokerTest : public testing::Test {
 protected:
  void SetUp() override { start_broker(); }

  void start_broker() {
    broker_.reset();  // kills the previous one
    broker_ = std::make_unique<Child>(std::vector<std::string>{VZ_TEST_BROKER, "--test", kName});
    ASSERT_TRUE(broker_->wait_for_line("broker: up: 69632 bytes, writers are " + std::string(VZ_WRITER_HELPER)));
  }

  std::string socket_path() const { return runtime_dir() + "/" + kName; }

  // The writer helper writing a 1 kHz tone until the test ends, once 50 ms of it are committed.
  // The tone runs 200 ms ahead of now: a writer that the scheduler holds back longer than its lead
  // leaves a gap of silence in the stream, and a loaded machine holds a process back for tens of ms.
  Child& start_tone_writer() {
    auto o = Child::with_argv({VZ_WRITER_HELPER, "--service", kName, "--tone", "1000", "--ahead-ms", "200"});
    o.stdout_to_log = true;
    tone_writer_ = std::make_unique<Child>(o);
    EXPECT_TRUE(tone_writer_->wait_for_line("writing"));
    return *tone_writer_;
  }

  // Runs the writer helper once; its exit status.
  int run_writer(std::vector<std::string> extra = {"--once"}) {
    auto o = Child::with_argv({VZ_WRITER_HELPER, "--service", kName});
    o.stdout_to_log = true;
    for (auto& e : extra) o.argv.push_back(e);
    Child writer(o);
    return writer.wait_exit();
  }

  vz::mic::test::TempRuntime runtime_;
  std::unique_ptr<Child> broker_;
  std::unique_ptr<Child> tone_writer_;
};

TEST_F(BrokerTest, MalformedRequestsGetNoReplyAndNoLog) {
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
  };
  auto with = [](auto change) {
    RingRequest r = good_request(1);
    change(r);
    std::vector<unsigned char> b(sizeof r);
    std::memcpy(b.data(), &r, sizeof r);
    return b;
  };
  auto longer = with([](RingRequest&) {});
  longer.push_back(0);
  auto shorter = with([](RingRequest&) {});
  shorter.pop_back();
  const Case cases[] = {
      {"39 bytes", shorter},
      {"41 bytes", longer},
      {"size field 44", with([](RingRequest& r) { r.size = 44; })},
      {"another id", with([](RingRequest& r) { r.id = VZ_MIC_REQUEST_ID + 1; })},
      {"another magic", with([](RingRequest& r) { r.magic = 0x11223344; })},
      {"complex bit", with([](RingRequest& r) { r.bits |= VZ_MIC_COMPLEX_BIT; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int conn = raw_connect(socket_path());
    ASSERT_GE(conn, 0);
    ASSERT_EQ(send(conn, c.bytes.data(), c.bytes.size(), 0), ssize_t(c.bytes.size()));
    const Answer a = receive(conn);
    EXPECT_EQ(a.length, 0);  // closed without a reply
    EXPECT_EQ(a.fd, -1);
    close(conn);
  }
  // A well-formed request afterwards: its line is the first one after "up".
  MicRing* ring = nullptr;
  uint32_t port = 0;
  ASSERT_EQ(vz_mic_connect_to(kName, 1, 1000, &ring, &port), 0);
  ASSERT_TRUE(broker_->wait_for_line("reader pid"));
  ASSERT_EQ(broker_->lines().size(), 2u);
  vz_mic_disconnect(ring, port);
}

// Whether the process waits in its poll: the broker is back there only once it has handled what
// it accepted, which includes reading the connecting process's program.
bool waits_in_poll(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");  // "running" while it runs
  long number = -1;
  return in >> number && (number == SYS_poll || number == SYS_ppoll);
}

int count_fds_of(pid_t pid) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    n += !entry.path().empty();
  return n;
}

TEST_F(BrokerTest, DescriptorsSentWithARequestAreClosed) {
  const int before = count_fds_of(broker_->pid());
  const int conn = raw_connect(socket_path());
  const RingRequest request = good_request(1);
  const int stray = memfd_create("stray", MFD_CLOEXEC);
  ASSERT_TRUE(vz_mic_send_message(conn, &request, sizeof request, stray, 0));
  const Answer a = receive(conn);
  ASSERT_EQ(a.length, 56);  // still served
  EXPECT_EQ(a.reply.status, 0);
  // The broker holds one more descriptor: the open connection, not the stray memfd.
  EXPECT_EQ(count_fds_of(broker_->pid()), before + 1);
  close(a.fd);
  close(stray);
  close(conn);
}

TEST_F(BrokerTest, RefusalsAreRepliedAndLogged) {
  const std::string me = std::to_string(getpid());
  const std::string uid = std::to_string(geteuid());
  struct Case {
    const char* name;
    RingRequest request;
    std::vector<std::string> logged;
  };
  RingRequest v2 = good_request(1);
  v2.version = 2;
  const Case cases[] = {
      {"version 2",
       v2,
       {"broker: pid " + me + " speaks version 2, this is 1",
        "broker: reader pid " + me + " (uid " + uid + "): refused"}},
      {"role 3", good_request(3), {"broker: writer pid " + me + " (uid " + uid + "): refused"}},
      {"writer of another executable", good_request(2), {"broker: writer pid " + me + " (uid " + uid + "): refused"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = broker_->lines().size();
    const int conn = raw_connect(socket_path());
    ASSERT_EQ(send(conn, &c.request, sizeof c.request, 0), 40);
    const Answer a = receive(conn);
    ASSERT_TRUE(broker_->wait_for_line(c.logged.back(), before));
    ASSERT_EQ(a.length, 56);
    EXPECT_EQ(a.fd, -1);
    EXPECT_EQ(a.reply.status, -2);
    EXPECT_EQ(a.reply.port_name, 0u);
    EXPECT_EQ(a.reply.bits, 0x80000013u);  // complex, with the request's low five bits
    EXPECT_EQ(a.reply.id, VZ_MIC_REPLY_ID);
    EXPECT_EQ(a.reply.size, 56u);
    EXPECT_EQ(a.reply.descriptor_count, 1u);
    EXPECT_EQ(a.reply.broker_version, 1u);
    EXPECT_EQ(a.reply.region_size, 69632u);
    std::vector<std::string> got(broker_->lines().begin() + std::ptrdiff_t(before), broker_->lines().end());
    ASSERT_EQ(got.size(), c.logged.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NE(got[i].find(c.logged[i]), std::string::npos) << got[i];
    close(conn);
  }
  // Through the client: a refused writer is -2 and leaves nothing behind.
  MicRing* ring = reinterpret_cast<MicRing*>(1);
  uint32_t port = 7;
  EXPECT_EQ(vz_mic_connect_to(kName, VZ_MIC_ROLE_WRITER, 1000, &ring, &port), -2);
  EXPECT_EQ(ring, nullptr);
  EXPECT_EQ(port, 0u);
}

TEST_F(BrokerTest, ReaderOfAnotherAccountIsRefused) {
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change account";
  // The runtime folder is root's; let the child reach the socket inside it.
  chmod(runtime_dir().c_str(), 0711);
  chmod(std::filesystem::path(runtime_dir()).parent_path().c_str(), 0711);
  chmod(socket_path().c_str(), 0777);
  const pid_t child = fork();
  if (child == 0) {
    if (setuid(nobody->pw_uid) != 0) _exit(100);
    MicRing* ring = nullptr;
    _exit(-vz_mic_connect_to(kName, VZ_MIC_ROLE_READER, 1000, &ring, nullptr));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);  // -2: refused
  EXPECT_TRUE(broker_->wait_for_line("reader pid " + std::to_string(child) + " (uid " + std::to_string(nobody->pw_uid) +
                                     "): refused"));
}

// Waits until the broker has hung up a connection kept after its reply.
bool hung_up(uint32_t port, int timeout_ms = 5000) {
  pollfd p{int(port), POLLRDHUP, 0};
  return poll(&p, 1, timeout_ms) == 1 && !vz_mic_broker_alive(port);
}

TEST_F(BrokerTest, EachAllowedWriterGetsAFreshRingThatReadersMoveTo) {
  MicRing* early = nullptr;
  uint32_t early_port = 0;
  ASSERT_EQ(vz_mic_connect_to(kName, VZ_MIC_ROLE_READER, 1000, &early, &early_port), 0);
  EXPECT_EQ(early->head, 0);

  ASSERT_EQ(run_writer(), 0);
  // The reader of the replaced ring is told by a hang-up; its mapping stays readable, and silent.
  EXPECT_TRUE(hung_up(early_port));
  EXPECT_TRUE(vz_mic_valid(early));
  EXPECT_EQ(early->head, 0);

  auto o = Child::with_argv({VZ_WRITER_HELPER, "--service", kName, "--once"});
  o.stdout_to_log = true;
  Child second(o);
  const pid_t second_pid = second.pid();
  ASSERT_EQ(second.wait_exit(), 0);
  ASSERT_TRUE(broker_->wait_for_line("writer pid " + std::to_string(second_pid)));
  int given = 0;
  for (const auto& line : broker_->lines())
    given += line.find("writer pid") != std::string::npos && line.ends_with("given the ring");
  EXPECT_EQ(given, 2);

  MicRing* ring = nullptr;
  uint32_t port = 0;
  ASSERT_EQ(vz_mic_connect_to(kName, VZ_MIC_ROLE_READER, 1000, &ring, &port), 0);
  // The newest writer's ring: one 10 ms block, by the second pid.
  EXPECT_GT(ring->head, 0);
  EXPECT_EQ(ring->rate, 48000u);
  EXPECT_EQ(ring->writer_pid, uint32_t(second_pid));
  EXPECT_GE(ring->generation, 1u);
  EXPECT_FALSE(hung_up(port, 100)) << "a reader of the current ring stays connected";
  vz_mic_disconnect(ring, port);
  vz_mic_disconnect(early, early_port);
}

// The tone a reader hears just behind the head of the ring it is given, and that ring's writer.
struct Heard {
  pid_t writer = 0;
  double share = 0;  // of `tone`
};
Heard hear_now(double tone) {
  MicRing* ring = nullptr;
  uint32_t port = 0;
  if (vz_mic_connect_to(kName, VZ_MIC_ROLE_READER, 1000, &ring, &port) != 0) return {};
  Heard heard{pid_t(ring->writer_pid), 0};
  std::vector<float> out(960);
  const int64_t head = ring->head;
  if (head - 960 - 240 >= ring->start + 120 && vz_mic_read(ring, 48000, head - 960 - 240, out.data(), 960) == 960)
    heard.share = vz::mic::test::tone_share(out.data(), out.size(), tone, 48000);
  vz_mic_disconnect(ring, port);
  return heard;
}

TEST_F(BrokerTest, TheLatestWriterIsHeardAndWhenItLeavesTheOneStillThereAtOnce) {
  auto writer = [](const char* tone, bool as_the_app = false) {
    auto o = Child::with_argv({VZ_WRITER_HELPER, "--service", kName, "--tone", tone, "--ahead-ms", "200"});
    if (as_the_app) o.argv.push_back("--private");  // it connects through the connect helper
    o.stdout_to_log = true;
    return std::make_unique<Child>(o);
  };
  auto first = writer("1000", true);
  ASSERT_TRUE(first->wait_for_line("writing"));
  MicRing* ring = nullptr;
  uint32_t port = 0;
  ASSERT_EQ(vz_mic_connect_to(kName, VZ_MIC_ROLE_READER, 1000, &ring, &port), 0);
  EXPECT_EQ(ring->writer_pid, uint32_t(first->pid()));

  // A second copy takes over: the reader is moved to its ring, where only it is heard.
  auto second = writer("3000");
  ASSERT_TRUE(second->wait_for_line("writing"));
  EXPECT_TRUE(hung_up(port));
  vz_mic_disconnect(ring, port);
  const Heard later = hear_now(3000);
  EXPECT_EQ(later.writer, second->pid());
  EXPECT_GT(later.share, 0.9);

  // The later copy ends: the broker moves readers back to the first one's ring at once, and what
  // they find there is the first copy's live tone.
  ASSERT_EQ(vz_mic_connect_to(kName, VZ_MIC_ROLE_READER, 1000, &ring, &port), 0);
  const auto ended = std::chrono::steady_clock::now();
  second->kill_now();
  EXPECT_TRUE(hung_up(port));
  vz_mic_disconnect(ring, port);
  const Heard back = hear_now(1000);
  const auto takeover = std::chrono::steady_clock::now() - ended;
  EXPECT_EQ(back.writer, first->pid());
  EXPECT_GT(back.share, 0.9);
  std::printf("the first writer heard again %.1f ms after the later one ended\n",
              std::chrono::duration<double, std::milli>(takeover).count());
  EXPECT_TRUE(broker_->wait_for_line("broker: writer pid " + std::to_string(first->pid()) + " is heard again"));

  // The last writer leaving leaves its ring in place: no reader is moved to another one.
  ASSERT_EQ(vz_mic_connect_to(kName, VZ_MIC_ROLE_READER, 1000, &ring, &port), 0);
  first->kill_now();
  EXPECT_FALSE(hung_up(port, 300));
  vz_mic_disconnect(ring, port);
}

TEST_F(BrokerTest, TheWriterCheckIsOnTheProcessThatAsksNotTheOneThatConnected) {
  // A connects and execs the allowed writer; B, its fork, asks for the ring on A's connection.
  const RingRequest request = good_request(VZ_MIC_ROLE_WRITER);
  auto handed = vz::test::ForkExecSender::run(socket_path(), {VZ_WRITER_HELPER, "--service", kName, "--tone", "1000"},
                                              std::span(reinterpret_cast<const uint8_t*>(&request), sizeof request));
  ASSERT_TRUE(handed.has_value()) << handed.error();
  ASSERT_EQ(handed->reply().size(), sizeof(RingReply));
  RingReply reply;
  std::memcpy(&reply, handed->reply().data(), sizeof reply);
  EXPECT_EQ(reply.status, VZ_MIC_REFUSED);
  EXPECT_EQ(reply.port_name, 0u);
  const std::string refused = "writer pid " + std::to_string(handed->sender()) + " (uid " + std::to_string(geteuid()) +
                              "): refused";
  ASSERT_TRUE(broker_->wait_for_line(refused));
  // The allowed writer itself, on its own connection, still gets its ring.
  ASSERT_TRUE(broker_->wait_for_line("writer pid " + std::to_string(handed->connector()) + " (uid " +
                                     std::to_string(geteuid()) + "): given the ring"));
  int logged = 0;
  for (const auto& line : broker_->lines())
    logged += line.find("writer pid " + std::to_string(handed->sender()) + " ") != std::string::npos;
  EXPECT_EQ(logged, 1);
}

TEST_F(BrokerTest, SilentConnectionsDoNotHoldUpAReader) {
  MicRing* idle_ring = nullptr;
  uint32_t idle = 0;
  ASSERT_EQ(vz_mic_connect_to(kName, VZ_MIC_ROLE_READER, 1000, &idle_ring, &idle), 0);
  std::vector<int> waiting;
  for (int i = 0; i < 100; ++i) {
    const int fd = raw_connect(socket_path());
    ASSERT_GE(fd, 0);
    waiting.push_back(fd);
  }
  // Well inside the per-connection deadline: only an answer that does not queue behind the silent
  // connections arrives in time.
  MicRing* ring = nullptr;
  uint32_t port = 0;
  EXPECT_EQ(vz_mic_connect_to(kName, VZ_MIC_ROLE_READER, 300, &ring, &port), 0);
  vz_mic_disconnect(ring, port);
  vz_mic_disconnect(idle_ring, idle);
  // The silent ones are dropped at their deadline.
  for (int fd : waiting) {
    EXPECT_EQ(receive(fd).length, 0);
    close(fd);
  }
}

// What a reader's descriptor lets its holder do to the ring, each bit one way of writing into it
// (or cutting it) that worked. Run in a child, which may first drop to another account.
enum WriteAttempt : int {
  kReopenedMapsWritable = 1 << 0,
  kDescriptorMapsWritable = 1 << 1,
  kWriteCall = 1 << 2,
  kMprotectToWritable = 1 << 3,
  kPunchHole = 1 << 4,
  kResize = 1 << 5,
  kWriterEntryPoint = 1 << 6,
};

int try_to_write_through(int fd, const char* service, const std::vector<float>& tone) {
  int worked = 0;
  const size_t bytes = vz_mic_bytes();
  const off_t data = VZ_MIC_DATA_OFFSET;
  if (void* m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0); m != MAP_FAILED) {
    worked |= kDescriptorMapsWritable;
  }
  const int writable = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDWR | O_CLOEXEC);
  if (writable >= 0) {
    if (void* m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, writable, 0); m != MAP_FAILED) {
      memcpy(static_cast<char*>(m) + data, tone.data(), tone.size() * sizeof(float));
      worked |= kReopenedMapsWritable;
    }
    if (pwrite(writable, tone.data(), tone.size() * sizeof(float), data) > 0) worked |= kWriteCall;
    if (fallocate(writable, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, data, 4096) == 0) worked |= kPunchHole;
    if (ftruncate(writable, 4096) == 0 || ftruncate(writable, 1 << 20) == 0) worked |= kResize;
    if (void* m = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, writable, 0); m != MAP_FAILED) {
      if (mprotect(m, bytes, PROT_READ | PROT_WRITE) == 0) worked |= kMprotectToWritable;
    }
  }
  MicRing* ring = nullptr;
  if (vz_mic_connect_to(service, VZ_MIC_ROLE_WRITER, 1000, &ring, nullptr) == 0) worked |= kWriterEntryPoint;
  return worked;
}

TEST_F(BrokerTest, ReadersDescriptorCannotWriteOrResizeTheRing) {
  MicRing* ring = nullptr;
  uint32_t port = 0;
  ASSERT_EQ(vz_mic_connect_to(kName, VZ_MIC_ROLE_READER, 1000, &ring, &port), 0);
  EXPECT_NE(mprotect(ring, vz_mic_bytes(), PROT_READ | PROT_WRITE), 0);
  EXPECT_EQ(errno, EACCES);
  const pid_t child = fork();
  if (child == 0) {
    // The store faults whether the page is read-only or (not inherited) absent. The default
    // action, so that the child dies by the signal even where a sanitizer catches faults.
    signal(SIGSEGV, SIG_DFL);
    *const_cast<volatile uint32_t*>(&ring->rate) = 1;
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  vz_mic_disconnect(ring, port);

  // The reader's descriptor itself: not writable, and the memory behind it is sealed against
  // writing, shrinking and growing even through a writable reopen.
  const int conn = raw_connect(socket_path());
  const RingRequest request = good_request(1);
  ASSERT_EQ(send(conn, &request, sizeof request, 0), 40);
  const Answer a = receive(conn);
  ASSERT_EQ(a.length, 56);
  ASSERT_GE(a.fd, 0);
  EXPECT_NE(ftruncate(a.fd, 4096), 0);
  EXPECT_EQ(fcntl(a.fd, F_GET_SEALS), F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL);
  const int writable = open(("/proc/self/fd/" + std::to_string(a.fd)).c_str(), O_RDWR | O_CLOEXEC);
  if (writable >= 0) {
    EXPECT_EQ(mmap(nullptr, vz_mic_bytes(), PROT_READ | PROT_WRITE, MAP_SHARED, writable, 0), MAP_FAILED);
    EXPECT_EQ(errno, EPERM);
    const float sample = 0.5f;
    EXPECT_EQ(pwrite(writable, &sample, sizeof sample, VZ_MIC_DATA_OFFSET), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_NE(ftruncate(writable, 4096), 0);
    EXPECT_EQ(errno, EPERM);
    EXPECT_NE(ftruncate(writable, 1 << 20), 0);
    EXPECT_NE(fcntl(writable, F_ADD_SEALS, F_SEAL_WRITE), 0) << "the seals are sealed";
    close(writable);
  }
  close(a.fd);
  close(conn);
}

// The broker and the app's writer as programs of an account without privileges, as on a user's
// machine (the suite runs as root, which opens every process's /proc files whatever they allow).
// Another program of that account reaches neither's descriptors, so neither a writer's fresh ring
// nor the broker's rings; the writer keeps itself private and the broker still knows it by its
// program, as it opens itself only while it connects.
class BrokerOfAnAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    auto can = vz::core::run_capture({VZ_SAME_ACCOUNT_PROBE, "--exec", "/bin/true"});
    ASSERT_TRUE(can);
    if (can->status.code == 77) GTEST_SKIP() << "the probe can't change account: " << can->out;
    std::filesystem::permissions(runtime_.path(), std::filesystem::perms::all);
    options_.env = {{"XDG_RUNTIME_DIR", runtime_.path().string()}};
  }
  void TearDown() override {
    if (broker_) (void)broker_->kill_and_wait(SIGKILL, std::chrono::seconds(5));
  }
  void start_broker() {
    auto broker = vz::core::Child::spawn({VZ_SAME_ACCOUNT_PROBE, "--exec", VZ_TEST_BROKER, "--test", kName}, options_);
    ASSERT_TRUE(broker);
    broker_.emplace(std::move(*broker));
    for (int i = 0; i < 500 && !std::filesystem::exists(runtime_.path() / kName); ++i) usleep(10'000);
    ASSERT_TRUE(std::filesystem::exists(runtime_.path() / kName));
  }
  std::string probe(std::vector<std::string> argv) {
    argv.insert(argv.begin(), VZ_SAME_ACCOUNT_PROBE);
    vz::core::CaptureLimits limits;
    limits.time_limit = std::chrono::seconds(30);
    auto ran = vz::core::run_capture(argv, {}, limits, options_);
    EXPECT_TRUE(ran);
    if (!ran) return {};
    EXPECT_EQ(ran->status.code, 0) << ran->out << ran->err;
    return ran->out;
  }

  vz::test::TempDir runtime_;
  vz::core::SpawnOptions options_;
  std::optional<vz::core::Child> broker_;
};

TEST_F(BrokerOfAnAccount, APrivateWriterIsGivenTheRingAndNoDescriptorIsOpenToTheAccount) {
  start_broker();
  // The writer is known by its program although it keeps itself private.
  auto wrote = vz::core::run_capture(
      {VZ_SAME_ACCOUNT_PROBE, "--exec", VZ_WRITER_HELPER, "--service", kName, "--private", "--once"}, {}, {}, options_);
  ASSERT_TRUE(wrote);
  EXPECT_NE(wrote->out.find("result 0\n"), std::string::npos) << wrote->out << wrote->err;

  // A running writer's descriptors, its ring among them, once it is connected.
  EXPECT_EQ(probe({"stdout:result 0", VZ_WRITER_HELPER, "--service", kName, "--private"}),
            "fd: closed (Permission denied)\n");
  // The same probe reaches a writer that doesn't keep itself private: the probe sees what it says.
  EXPECT_TRUE(probe({"stdout:result 0", VZ_WRITER_HELPER, "--service", kName}).starts_with("fd: open"));
  // A broker's descriptors: every ring it holds.
  EXPECT_EQ(probe({(runtime_.path() / "other-broker").string(), VZ_TEST_BROKER, "--test", "other-broker"}),
            "fd: closed (Permission denied)\n");
}

TEST_F(BrokerTest, OnlyTheAllowedWriterIsHeardWhileAnotherProgramTriesToWrite) {
  Child& writer = start_tone_writer();
  MicRing* ring = nullptr;
  uint32_t port = 0;
  ASSERT_EQ(vz_mic_connect_to(kName, VZ_MIC_ROLE_READER, 1000, &ring, &port), 0);

  // A 3 kHz tone the intruder tries to get heard, filling the whole data area.
  std::vector<float> intruder(VZ_MIC_CAPACITY);
  for (size_t i = 0; i < intruder.size(); ++i) intruder[i] = float(0.9 * std::sin(2 * M_PI * 3000 * double(i) / 48000));

  struct Case {
    const char* name;
    bool drop_account;
  };
  const passwd* nobody = getpwnam("nobody");
  for (const Case& c : {Case{"a reader of the same account", false}, Case{"a reader that dropped to nobody", true}}) {
    SCOPED_TRACE(c.name);
    if (c.drop_account && (geteuid() != 0 || nobody == nullptr)) continue;  // needs root to change account
    const int64_t head_before = ring->head;
    const pid_t child = fork();
    if (child == 0) {
      const int conn = raw_connect(socket_path());
      const RingRequest request = good_request(1);
      if (conn < 0 || send(conn, &request, sizeof request, 0) != 40) _exit(100);
      const Answer a = receive(conn);
      if (a.fd < 0) _exit(101);
      if (c.drop_account && (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)) _exit(102);
      _exit(try_to_write_through(a.fd, kName, intruder));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "ways of writing that worked (bits of WriteAttempt)";

    // The writer keeps writing, and the concurrent reader hears only its tone.
    const int64_t wait_until = head_before + 4800;
    for (int i = 0; i < 500 && ring->head < wait_until; ++i) usleep(2000);  // another process's pace
    ASSERT_GE(ring->head, wait_until);
    // Everything readable that the writer wrote since its fade-in, up to the fade before head.
    const int64_t head = ring->head, start = ring->start;
    std::vector<float> heard(size_t(std::min<int64_t>(VZ_MIC_WINDOW - 1200, head - 240 - (start + 120))));
    const int64_t from = head - int64_t(heard.size()) - 240;
    EXPECT_EQ(vz_mic_read(ring, 48000, from, heard.data(), uint32_t(heard.size())), heard.size());
    for (size_t at = 0; at + 960 <= heard.size(); at += 960) {
      EXPECT_LT(vz::mic::test::tone_share(heard.data() + at, 960, 3000, 48000), 0.01) << "block at " << at;
    }
    EXPECT_GT(vz::mic::test::tone_share(heard.data() + heard.size() - 960, 960, 1000, 48000), 0.9);
    EXPECT_EQ(ring->writer_pid, uint32_t(writer.pid()));
  }
  vz_mic_disconnect(ring, port);
}

TEST_F(BrokerTest, TwoProcessesShareTheRingAndTheReaderHearsTheTone) {
  Child& writer = start_tone_writer();
  MicRing* ring = nullptr;
  uint32_t port = 0;
  ASSERT_EQ(vz_mic_connect_to(kName, VZ_MIC_ROLE_READER, 1000, &ring, &port), 0);
  // 20 ms of committed stream, clear of its fade-in and of the tail fade before head.
  std::vector<float> out(960);
  const int64_t head = ring->head;
  ASSERT_GE(head - 960 - 240, ring->start + 120);
  EXPECT_EQ(vz_mic_read(ring, 48000, head - 960 - 240, out.data(), 960), 960u);
  EXPECT_GT(vz::mic::test::tone_share(out.data(), out.size(), 1000, 48000), 0.9);
  EXPECT_LT(vz::mic::test::tone_share(out.data(), out.size(), 1500, 48000), 0.05);
  EXPECT_EQ(ring->writer_pid, uint32_t(writer.pid()));
  vz_mic_disconnect(ring, port);
}

TEST_F(BrokerTest, KilledBrokerIsNoticedAndARestartGivesANewEmptyRing) {
  ASSERT_EQ(run_writer(), 0);
  MicRing* old_ring = nullptr;
  uint32_t old_port = 0;
  ASSERT_EQ(vz_mic_connect_to(kName, VZ_MIC_ROLE_READER, 1000, &old_ring, &old_port), 0);
  EXPECT_TRUE(vz_mic_broker_alive(old_port));
  EXPECT_GT(old_ring->head, 0);
  broker_->kill_now();
  EXPECT_FALSE(vz_mic_broker_alive(old_port));
  EXPECT_FALSE(vz_mic_broker_alive(0));
  // The old mapping stays readable after the broker is gone.
  EXPECT_TRUE(vz_mic_valid(old_ring));

  start_broker();
  MicRing* ring = nullptr;
  uint32_t port = 0;
  ASSERT_EQ(vz_mic_connect_to(kName, VZ_MIC_ROLE_READER, 1000, &ring, &port), 0);
  EXPECT_TRUE(vz_mic_broker_alive(port));
  EXPECT_NE(ring, old_ring);
  EXPECT_EQ(ring->head, 0);
  EXPECT_EQ(ring->generation, 0u);
  EXPECT_GT(old_ring->head, 0);
  vz_mic_disconnect(ring, port);
  vz_mic_disconnect(old_ring, old_port);
}

TEST(BrokerPeer, AClientThatBecomesTheWriterAfterAskingIsRefused) {
  // A (a copy of this test) connects; while the broker is stopped it asks for the writer's role
  // with a well-made ring and execs the allowed writer under the same pid; then the broker goes on.
  vz::mic::test::TempRuntime runtime;
  const std::filesystem::path writer = std::filesystem::canonical("/usr/bin/sleep");
  Child broker(std::vector<std::string>{VZ_TEST_BROKER, "--writer", writer.string(), "--test", kName});
  ASSERT_TRUE(broker.wait_for_line("broker: up:"));
  const int ring = memfd_create("ring", MFD_ALLOW_SEALING | MFD_CLOEXEC);
  ASSERT_EQ(ftruncate(ring, off_t(vz_mic_bytes())), 0);
  void* map = mmap(nullptr, vz_mic_bytes(), PROT_READ | PROT_WRITE, MAP_SHARED, ring, 0);
  ASSERT_NE(map, MAP_FAILED);
  vz_mic_init(static_cast<MicRing*>(map));
  munmap(map, vz_mic_bytes());
  ASSERT_EQ(fcntl(ring, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL), 0);

  // The descriptors the broker holds while it waits: its start-up line is out before the line's
  // own way to the system log (a socket for a moment) is done.
  const pid_t pid = broker.pid();
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10); !waits_in_poll(pid);) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the broker never waited for connections";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const int before = count_fds_of(pid);
  vz::test::ServerControl control;
  // Stopped only once it has looked at the connecting process, which it does after it has the
  // connection's descriptor.
  control.holds_connection = [&] { return count_fds_of(pid) > before && waits_in_poll(pid); };
  control.stop = [&] { kill(pid, SIGSTOP); };
  control.resume = [&] { kill(pid, SIGCONT); };
  const RingRequest request = good_request(2);
  auto client = vz::test::ExecAfterRequest::run(
      runtime_dir() + "/" + kName, {writer.string(), "30"},
      std::span(reinterpret_cast<const std::uint8_t*>(&request), sizeof request), control, ring);
  close(ring);
  ASSERT_TRUE(client.has_value()) << client.error();
  const std::string line = "writer pid " + std::to_string(client->pid()) + " ";
  ASSERT_TRUE(broker.wait_for_line(line));
  for (const auto& l : broker.lines()) {
    if (l.find(line) != std::string::npos) EXPECT_TRUE(l.ends_with("refused")) << l;
  }
}

TEST(BrokerStart, TheWriterOptionReplacesTheBuiltInWriter) {
  vz::mic::test::TempRuntime runtime;
  {
    Child broker(std::vector<std::string>{VZ_TEST_BROKER, "--writer", "/usr/bin/true", "--test", kName});
    ASSERT_TRUE(broker.wait_for_line("broker: up: 69632 bytes, writers are /usr/bin/true"));
    MicRing* ring = nullptr;
    uint32_t port = 0;
    EXPECT_EQ(vz_mic_connect_to(kName, VZ_MIC_ROLE_WRITER, 1000, &ring, &port), -2);  // we are not it
  }
  const std::vector<std::vector<std::string>> refused = {
      {VZ_TEST_BROKER, "--test", kName, "--writer", "relative/vesmor"},
      {VZ_TEST_BROKER, "--test", kName, "--writer"},
      {VZ_TEST_BROKER, "--other", "x"},
  };
  for (const auto& argv : refused) {
    Child broker(argv);
    EXPECT_EQ(broker.wait_exit(), 1) << argv.back();
  }
}

TEST(BrokerStart, TheWriterThatConnectedBeforeTheBrokerStartedIsKnown) {
  // Socket activation: systemd listens (here without the credentials option), the writer connects
  // and asks at once, and only then is the broker started with the socket. The writer is this test.
  vz::mic::test::TempRuntime runtime;
  const std::string path = runtime_dir() + "/" + VZ_MIC_SERVICE;
  const int listener = systemd_style_listener(path);
  ASSERT_GE(listener, 0);

  const int ring = memfd_create("ring", MFD_ALLOW_SEALING | MFD_CLOEXEC);
  ASSERT_EQ(ftruncate(ring, off_t(vz_mic_bytes())), 0);
  void* map = mmap(nullptr, vz_mic_bytes(), PROT_READ | PROT_WRITE, MAP_SHARED, ring, 0);
  ASSERT_NE(map, MAP_FAILED);
  vz_mic_init(static_cast<MicRing*>(map));
  munmap(map, vz_mic_bytes());
  ASSERT_EQ(fcntl(ring, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL), 0);
  const int conn = raw_connect(path);
  ASSERT_GE(conn, 0);
  const RingRequest request = good_request(VZ_MIC_ROLE_WRITER);
  ASSERT_TRUE(vz_mic_send_message(conn, &request, sizeof request, ring, 0));
  close(ring);

  auto o = Child::with_argv({VZ_TEST_BROKER, "--writer", std::filesystem::read_symlink("/proc/self/exe").string()});
  o.env = {{"LISTEN_FDS", "1"}};
  o.pass_fd_as_3 = listener;
  o.listen_pid_is_child = true;
  Child broker(o);
  const Answer a = receive(conn);
  ASSERT_EQ(a.length, 56);
  EXPECT_EQ(a.reply.status, 0);
  EXPECT_TRUE(broker.wait_for_line("broker: writer pid " + std::to_string(getpid()) + " (uid " +
                                   std::to_string(geteuid()) + "): given the ring"));
  if (a.fd >= 0) close(a.fd);
  close(conn);
  close(listener);
}

TEST(BrokerStart, SocketActivationAndItsAbsence) {
  vz::mic::test::TempRuntime runtime;
  // Handed a listening socket as systemd would: it serves requests on it.
  const std::string path = runtime_dir() + "/" + VZ_MIC_SERVICE;
  const int listener = systemd_style_listener(path);
  ASSERT_GE(listener, 0);
  {
    auto o = Child::with_argv({VZ_TEST_BROKER});
    o.env = {{"LISTEN_FDS", "1"}};
    o.pass_fd_as_3 = listener;
    o.listen_pid_is_child = true;
    Child broker(o);
    ASSERT_TRUE(broker.wait_for_line("broker: up:"));
    MicRing* ring = nullptr;
    uint32_t port = 0;
    EXPECT_EQ(vz_mic_connect(VZ_MIC_ROLE_READER, 1000, &ring, &port), 0);
    vz_mic_disconnect(ring, port);
  }
  close(listener);

  // Neither a socket nor --test: one log line and status 1.
  auto lost_options = Child::with_argv({VZ_TEST_BROKER});
  lost_options.unset = {"LISTEN_FDS", "LISTEN_PID"};
  Child lost(lost_options);
  EXPECT_EQ(lost.wait_exit(), 1);
  ASSERT_EQ(lost.lines().size(), 1u);
  EXPECT_NE(lost.lines()[0].find("broker: sd_listen_fds(com.vesmor.desktop.mic.broker): 0 (not started by systemd?)"),
            std::string::npos)
      << lost.lines()[0];
  // A socket passed to another process (LISTEN_PID not ours) does not count either.
  auto other_options = Child::with_argv({VZ_TEST_BROKER});
  other_options.env = {{"LISTEN_FDS", "1"}, {"LISTEN_PID", "1"}};
  Child other(other_options);
  EXPECT_EQ(other.wait_exit(), 1);
}

}  // namespace
