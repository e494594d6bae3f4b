// The real program stopped while the WebSocket feed's name lookup gets no answer. The program
// runs with a resolver configuration of the test's own, bound over the system's in a private
// mount namespace, that names a server on the loopback of a private network namespace: the
// test holds that server's socket, which reads every query and never replies.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <expected>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.hpp"
#include "program_files.hpp"
#include "program_log.hpp"

namespace orlenta::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Under .test, which no public name server answers for; the local one here never answers.
constexpr const char* HOST = "alerts.orlenta-lookup.test";

std::string os_text(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// A name server that reads and never replies, alone on the loopback of a network namespace
// made for it.
class SilentNameServer {
 public:
  // The server, or why this machine cannot give one.
  static std::expected<SilentNameServer, std::string> start() {
    SilentNameServer server;
    std::string failure;
    // A namespace is changed for the calling thread only: a thread of its own makes it, and
    // the socket and the namespace's descriptor keep it once that thread has ended.
    std::thread maker([&] { failure = server.make(); });
    maker.join();
    if (!failure.empty()) return std::unexpected(failure);
    return server;
  }

  SilentNameServer(SilentNameServer&& other) noexcept
      : namespace_fd_(std::exchange(other.namespace_fd_, -1)),
        socket_(std::exchange(other.socket_, -1)) {}
  SilentNameServer& operator=(SilentNameServer&&) = delete;
  ~SilentNameServer() {
    if (socket_ >= 0) close(socket_);
    if (namespace_fd_ >= 0) close(namespace_fd_);
  }

  // The network namespace, as a path another process can enter.
  std::string namespace_path() const {
    return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(namespace_fd_);
  }

  // True once a query has come in; it is read and left unanswered.
  bool wait_query(std::chrono::milliseconds timeout) const {
    pollfd readable{socket_, POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char query[512];
    return recv(socket_, query, sizeof query, 0) > 0;
  }

 private:
  SilentNameServer() = default;

  std::string make() {
    if (unshare(CLONE_NEWNET) != 0) return os_text("no network namespace of its own");
    const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (control < 0) return os_text("no socket");
    ifreq loopback{};
    std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(control, SIOCGIFFLAGS, &loopback) == 0;
    if (up) {
      loopback.ifr_flags |= IFF_UP;
      up = ioctl(control, SIOCSIFFLAGS, &loopback) == 0;
    }
    const std::string up_failure = up ? "" : os_text("loopback not up");
    close(control);
    if (!up) return up_failure;

    socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      return os_text("no name server socket on 127.0.0.1:53");
    }
    namespace_fd_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (namespace_fd_ < 0) return os_text("network namespace not reachable");
    return "";
  }

  int namespace_fd_ = -1;
  int socket_ = -1;
};

class NameLookupTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { directory = make_test_directory("orlenta-lookup"); }
  void TearDown() override { fs::remove_all(directory); }

  // `program` inside the server's network namespace, in a mount namespace of its own that
  // shows the test's resolver configuration in place of the system's: lookups by name server
  // only, to the silent one, each try waiting as long as the resolver allows.
  Launch through_silent_resolver(const SilentNameServer& server, std::vector<std::string> program) {
    const std::string resolv_conf = write_file(
        directory, "resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n");
    const std::string nsswitch_conf = write_file(directory, "nsswitch.conf", "hosts: dns\n");
    Launch run = program_launch("/usr/bin/nsenter", directory,
                                {"--net=" + server.namespace_path(), "--", "/usr/bin/unshare",
                                 "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                                 "mount --bind \"$1\" /etc/resolv.conf && "
                                 "mount --bind \"$2\" /etc/nsswitch.conf && shift 2 && exec \"$@\"",
                                 "sh", resolv_conf, nsswitch_conf});
    run.argv.insert(run.argv.end(), std::make_move_iterator(program.begin()),
                    std::make_move_iterator(program.end()));
    return run;
  }

  fs::path directory;
};

TEST_P(NameLookupTest, StopWhileTheLookupGetsNoAnswerEndsTheProgramAtOnce) {
  const std::string stop = GetParam();
  auto server = SilentNameServer::start();
  if (!server) GTEST_SKIP() << "needs private namespaces (root): " << server.error();
  auto probe = run_without_terminal(through_silent_resolver(*server, {"/bin/true"}), 20s);
  ASSERT_TRUE(probe) << probe.error();
  if (probe->status != 0) GTEST_SKIP() << "cannot mount a resolver configuration: " << probe->err;

  const std::string config = write_file(
      directory, "orlenta.toml",
      std::string("[agent]\n[connection]\nwebsocket_url = \"ws://") + HOST +
          ":8080/api/ws/alerts\"\n[display]\ndisplay_lines = 4\nupdate_interval_ms = 100\n");
  const ProgramLog log;
  auto session =
      PtySession::start(through_silent_resolver(*server, {ORLENTA_BINARY, "--config", config}));
  ASSERT_TRUE(session) << session.error();
  ASSERT_TRUE(session->wait_for(" alerts (", 20s)) << session->output();
  ASSERT_TRUE(server->wait_query(20s)) << "the lookup never asked the name server";

  if (stop == "SIGINT") {
    session->send_signal(SIGINT);
  } else {
    session->write(stop);
  }
  // The resolver would give up only after minutes.
  EXPECT_EQ(session->wait_exit(20s), 0) << session->output();
  EXPECT_NE(session->output().find("Orlenta stopped"), std::string::npos) << session->output();
  EXPECT_EQ(log.count("Shutdown requested, stopping WebSocket consumer"), 1u) << log.appended();
  EXPECT_EQ(log.count("WebSocket error"), 0u) << log.appended();
}

INSTANTIATE_TEST_SUITE_P(Stops, NameLookupTest, ::testing::Values("q", "SIGINT"),
                         [](const auto& info) {
                           return std::string(info.param) == "q" ? "QuitKey" : "InterruptSignal";
                         });

}  // namespace
}  // namespace orlenta::testing
