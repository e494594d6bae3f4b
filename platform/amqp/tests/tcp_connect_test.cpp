#include "tcp_connect.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace platform::amqp::detail {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

extern "C" void on_test_signal(int) {}

// A listener on loopback whose accept queue is full: it drops further SYNs, so a connect to it
// stays in progress until the queue has room and the client sends its SYN again.
class FullListener {
 public:
  FullListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1);  // room for two connections
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    for (int& filler : fillers_) {
      filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
  }
  ~FullListener() {
    for (const int fd : fillers_)
      ::close(fd);
    ::close(listener_);
  }

  std::uint16_t port() const { return port_; }
  void make_room() { ::close(::accept(listener_, nullptr, nullptr)); }

 private:
  int listener_ = -1;
  int fillers_[2] = {-1, -1};
  std::uint16_t port_ = 0;
};

// A signal during the connect (a continue after a stop) only cuts the wait short.
TEST(OpenTcp, WaitsOnThroughSignalsDuringTheConnect) {
  struct sigaction action {};
  action.sa_handler = on_test_signal;  // no SA_RESTART: poll() would not be restarted anyway
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  FullListener listener;
  std::atomic<bool> done{false};
  std::expected<int, std::string> connected = std::unexpected("not run");
  std::thread connecting([&] {
    connected = open_tcp("127.0.0.1", listener.port(), 30s);
    done = true;
  });
  // Signals all along; the queue gets room a while after the first, and the connect goes
  // through with the client's next SYN.
  const auto started = Clock::now();
  bool room = false;
  while (!done) {
    ::pthread_kill(connecting.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(20ms);
    if (!room && Clock::now() - started > 300ms) {
      listener.make_room();
      room = true;
    }
  }
  connecting.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  ASSERT_TRUE(connected.has_value()) << connected.error();
  ::close(*connected);
}

}  // namespace
}  // namespace platform::amqp::detail
