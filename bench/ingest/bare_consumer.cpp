// The yardstick for the program's ingest rate: plain rabbitmq-c, blocking, one basic.ack per
// delivery and nothing else. It prints "ready" once consuming, then "mark <i> <ns>" (steady
// clock, nanoseconds) each time its count of acknowledged deliveries reaches the i-th of
// --marks. After the last it waits for SIGTERM, so that it can still be measured, and exits.
#include <amqp.h>
#include <amqp_tcp_socket.h>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "orlenta_bench_harness/broker_url.hpp"

namespace {

int fail(const std::string& what) {
  fmt::print(stderr, "bare consumer: {}\n", what);
  return 1;
}

bool rpc_ok(amqp_connection_state_t conn) {
  return amqp_get_rpc_reply(conn).reply_type == AMQP_RESPONSE_NORMAL;
}

}  // namespace

int main(int argc, char** argv) {
  std::string url;
  std::string queue;
  std::uint16_t prefetch = 10;
  std::vector<std::uint64_t> marks;
  CLI::App app{"Receives and acknowledges deliveries, nothing more", "orlenta-bare-consumer"};
  app.add_option("--url", url, "Broker URL")->required();
  app.add_option("--queue", queue, "Queue to consume from")->required();
  app.add_option("--prefetch", prefetch, "basic.qos prefetch count")->capture_default_str();
  app.add_option("--marks", marks, "Cumulative counts to report, ascending")
      ->required()
      ->delimiter(',');
  CLI11_PARSE(app, argc, argv);

  auto target = orlenta::bench::parse_broker_url(url);
  if (!target) return fail(target.error());

  amqp_connection_state_t conn = amqp_new_connection();
  amqp_socket_t* socket = amqp_tcp_socket_new(conn);
  if (socket == nullptr) return fail("cannot create a socket");
  if (amqp_socket_open(socket, target->host.c_str(), target->port) != AMQP_STATUS_OK) {
    return fail("cannot connect to " + target->host);
  }
  // The same heartbeat and frame size as the program's connection.
  const amqp_rpc_reply_t login =
      amqp_login(conn, target->vhost.c_str(), 0, 131072, 30, AMQP_SASL_METHOD_PLAIN,
                 target->user.c_str(), target->password.c_str());
  if (login.reply_type != AMQP_RESPONSE_NORMAL) return fail("login refused");
  amqp_channel_open(conn, 1);
  if (!rpc_ok(conn)) return fail("channel.open refused");
  amqp_basic_qos(conn, 1, 0, prefetch, 0);
  if (!rpc_ok(conn)) return fail("basic.qos refused");
  amqp_basic_consume(conn, 1, amqp_cstring_bytes(queue.c_str()), amqp_empty_bytes, 0, 0, 0,
                     amqp_empty_table);
  if (!rpc_ok(conn)) return fail("basic.consume refused");
  // Taken by sigwait below rather than ending the process at once.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);
  std::fputs("ready\n", stdout);
  std::fflush(stdout);

  std::uint64_t acked = 0;
  for (std::size_t next = 0; next < marks.size();) {
    if (!amqp_frames_enqueued(conn)) amqp_maybe_release_buffers(conn);
    amqp_envelope_t envelope;
    const amqp_rpc_reply_t got = amqp_consume_message(conn, &envelope, nullptr, 0);
    if (got.reply_type != AMQP_RESPONSE_NORMAL) return fail("the delivery stream failed");
    const int sent = amqp_basic_ack(conn, 1, envelope.delivery_tag, 0);
    amqp_destroy_envelope(&envelope);
    if (sent != AMQP_STATUS_OK) return fail("basic.ack failed");
    ++acked;
    while (next < marks.size() && acked == marks[next]) {
      const auto now = std::chrono::steady_clock::now().time_since_epoch();
      fmt::print("mark {} {}\n", next,
                 std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
      std::fflush(stdout);
      ++next;
    }
  }
  int signal = 0;
  sigwait(&term, &signal);
  amqp_channel_close(conn, 1, AMQP_REPLY_SUCCESS);
  amqp_connection_close(conn, AMQP_REPLY_SUCCESS);
  amqp_destroy_connection(conn);
  return 0;
}
