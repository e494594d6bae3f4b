#include "orlenta_bench_harness/own_vhost.hpp"

#include <amqp.h>
#include <amqp_tcp_socket.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace orlenta::bench {
namespace {

BrokerTarget test_broker() {
  const char* url = std::getenv("ORLENTA_TEST_AMQP_URL");
  auto target = parse_broker_url(
      url != nullptr && *url != '\0' ? url : "amqp://guest:guest@127.0.0.1:5673/%2f");
  if (!target) throw std::runtime_error(target.error());
  return *target;
}

// Whether the target's user may log in to its vhost.
bool logs_in(const BrokerTarget& target) {
  amqp_connection_state_t conn = amqp_new_connection();
  amqp_socket_t* socket = amqp_tcp_socket_new(conn);
  bool in = false;
  if (socket != nullptr &&
      amqp_socket_open(socket, target.host.c_str(), target.port) == AMQP_STATUS_OK) {
    const amqp_rpc_reply_t login =
        amqp_login(conn, target.vhost.c_str(), 0, 131072, 0, AMQP_SASL_METHOD_PLAIN,
                   target.user.c_str(), target.password.c_str());
    in = login.reply_type == AMQP_RESPONSE_NORMAL;
    if (in) amqp_connection_close(conn, AMQP_REPLY_SUCCESS);
  }
  amqp_destroy_connection(conn);
  return in;
}

TEST(OwnVhost, IsMadeForTheUrlsUserAndDeletedAtTheEnd) {
  const BrokerTarget broker = test_broker();
  if (!std::filesystem::exists(broker_state_file(broker.port))) {
    GTEST_SKIP() << "no " << broker_state_file(broker.port) << ": run scripts/start-broker";
  }
  const std::string name = "orlenta-harness-test-" + std::to_string(::getpid());
  BrokerTarget inside;
  {
    auto made = OwnVhost::create(broker, name);
    ASSERT_TRUE(made.has_value()) << made.error();
    ASSERT_TRUE(made->has_value());
    const OwnVhost vhost = std::move(**made);
    EXPECT_EQ(vhost.name(), name);
    EXPECT_EQ(vhost.target().vhost, name);
    EXPECT_EQ(vhost.url(), broker.with_vhost(name).url);
    inside = vhost.target();
    EXPECT_TRUE(logs_in(inside));
  }
  EXPECT_FALSE(logs_in(inside));
  EXPECT_TRUE(logs_in(broker));
}

TEST(OwnVhost, NothingForABrokerWithoutAStateFile) {
  BrokerTarget broker = test_broker();
  broker.port = 1;  // no broker of scripts/start-broker listens there
  ASSERT_FALSE(std::filesystem::exists(broker_state_file(broker.port)));
  const auto made = OwnVhost::create(broker, "orlenta-harness-none");
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_FALSE(made->has_value());
}

}  // namespace
}  // namespace orlenta::bench
