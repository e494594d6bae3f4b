#include "orlenta_tui/feed_selection.hpp"

#include "orlenta_core/url_masking.hpp"
#include "quorbinet_common/rabbitmq.hpp"

namespace orlenta::tui {

FeedChoice settle_feed(const Args& args, const core::ConnectionConfig& connection) {
  FeedChoice feed;
  feed.websocket_url = args.websocket_url ? args.websocket_url : connection.websocket_url;
  feed.api_key = args.api_key ? args.api_key : connection.api_key;
  if (feed.websocket_url && feed.api_key && !feed.api_key->empty()) {
    *feed.websocket_url +=
        feed.websocket_url->find('?') == std::string::npos ? "?api_key=" : "&api_key=";
    *feed.websocket_url += *feed.api_key;
  }
  return feed;
}

std::string connection_line(const FeedChoice& feed, std::string_view broker_url) {
  if (!feed.websocket_url) {
    return "Connection: RabbitMQ (" + quorbinet::common::mask_url_password(broker_url) + ")";
  }
  if (!feed.api_key) {
    return "Connection: WebSocket (" + core::mask_api_key(*feed.websocket_url) + ")";
  }
  // The key follows the first '?'; a key written into a fragment before it is masked too.
  const std::string_view url = *feed.websocket_url;
  return "Connection: WebSocket (" + core::mask_api_key(url.substr(0, url.find('?'))) +
         ") (with auth)";
}

}  // namespace orlenta::tui
