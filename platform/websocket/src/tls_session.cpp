// wss:// connections: TLS with the built-in roots, SNI and host name verification.
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <fmt/format.h>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "beast_session.hpp"
#include "tls_roots.hpp"

namespace platform::websocket::detail {
namespace {

namespace ssl = boost::asio::ssl;
using TlsStream = ssl::stream<boost::asio::ip::tcp::socket>;

// Builds a client context that refuses SSLv2, SSLv3, TLS 1.0 and TLS 1.1, requires the peer's
// chain to verify, and trusts only the roots in roots_pem. Boost reports OpenSSL failures, such as
// PEM that does not load, as system_error, and they come back as a Tls error rather than a throw.
std::expected<std::shared_ptr<ssl::context>, Error> make_context(std::string_view roots_pem) {
  try {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                         ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                         ssl::context::no_tlsv1_1);
    context->set_verify_mode(ssl::verify_peer);
    // The program's own roots only: the system store is never read.
    context->add_certificate_authority(boost::asio::buffer(roots_pem.data(), roots_pem.size()));
    return context;
  } catch (const boost::system::system_error& e) {
    return std::unexpected(Error(ErrorKind::Tls, e.code().message()));
  }
}

// Built once, on first use; a function-local static is initialised once even across threads. A
// failed build is kept too, so every later open_tls without its own roots gets the same error.
const std::expected<std::shared_ptr<ssl::context>, Error>& built_in_context() {
  static const auto context = make_context(built_in_roots_pem());
  return context;
}

// For a TLS-layer failure whose certificate check did not pass, OpenSSL's verify reason is added
// after the handshake's own message. Any other error, a socket one included, reads like every
// other I/O error.
Error tls_handshake_error(const beast::error_code& ec, TlsStream& stream) {
  if (ec.category() == boost::asio::error::get_ssl_category()) {
    const long verify = SSL_get_verify_result(stream.native_handle());
    if (verify != X509_V_OK) {
      return Error(ErrorKind::Io,
                   fmt::format("{}: {}", ec.message(), X509_verify_cert_error_string(verify)));
    }
  }
  return io_error(ec);
}

}  // namespace

boost::asio::awaitable<OpenResult> open_tls(boost::asio::ip::tcp::socket socket, const Url& url,
                                            ConnectState& state, Strand strand,
                                            const std::string* roots_pem) {
  // Roots given by the caller get a fresh context for this connection only; otherwise the shared
  // built-in one is copied, which copies only the shared_ptr.
  auto context = roots_pem ? make_context(*roots_pem) : built_in_context();
  if (!context) co_return std::unexpected(context.error());

  websocket::stream<BoundedLayer<TlsStream>> ws(std::move(socket), **context);
  TlsStream& tls = ws.next_layer().next_layer();
  // make_address fails on anything that is not an IP literal, so a set not_ip means url.host is a
  // DNS name.
  boost::system::error_code not_ip;
  boost::asio::ip::make_address(url.host, not_ip);
  SSL* session = tls.native_handle();
  // OpenSSL checks the name itself, so a mismatch is reported as such. SNI carries DNS
  // names only; OpenSSL would send an IP address as well.
  const bool named =
      not_ip ? SSL_set_tlsext_host_name(session, url.host.c_str()) == 1 &&
                   SSL_set1_host(session, url.host.c_str()) == 1
             : X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session), url.host.c_str()) == 1;
  // Reached when OpenSSL refuses the name for SNI or checking, or refuses the address text.
  if (!named) co_return std::unexpected(Error(ErrorKind::Tls, "Invalid DNS name"));
  {
    // While the handshake runs, a cancel closes the socket, so async_handshake ends with an error.
    // The hook is cleared at the end of this block, before the WebSocket handshake installs its
    // own.
    AbortHook hook(state, [&tls] {
      beast::error_code ignored;
      tls.lowest_layer().close(ignored);
    });
    auto [ec] = co_await tls.async_handshake(ssl::stream_base::client,
                                             boost::asio::as_tuple(boost::asio::use_awaitable));
    // Checked before ec, so a cancelled attempt reports Cancelled and not the error that closing
    // the socket causes.
    if (state.cancelled) co_return std::unexpected(Error(ErrorKind::Cancelled));
    if (ec) co_return std::unexpected(tls_handshake_error(ec, tls));
  }
  co_return co_await handshake(std::move(ws), url, state, std::move(strand), *context);
}

}  // namespace platform::websocket::detail
