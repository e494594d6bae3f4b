#include "async_main.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <csignal>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <random>

#include "event_handling.hpp"
#include "failure_text.hpp"
#include "feed_task.hpp"
#include "interrupt_task.hpp"
#include "orlenta_core/config.hpp"
#include "orlenta_tui/args.hpp"
#include "orlenta_tui/display.hpp"
#include "orlenta_tui/feed_selection.hpp"
#include "orlenta_tui/screen_text.hpp"
#include "orlenta_tui/screen_writer.hpp"
#include "platform_async/channel.hpp"
#include "platform_async/fair_wait.hpp"
#include "platform_async/interval.hpp"
#include "platform_async/watch.hpp"
#include "platform_log/file_logger.hpp"
#include "platform_terminal/job_control.hpp"
#include "platform_terminal/key_reader.hpp"
#include "platform_terminal/os_error.hpp"
#include "platform_terminal/raw_mode.hpp"

namespace orlenta::tui {

namespace asio = boost::asio;
using platform::error::Error;
using platform::terminal::KeyEvent;

namespace {

void lay_command_line_over(core::Config& config, const Args& args) {
  if (args.rabbitmq_url) config.rabbitmq.url = *args.rabbitmq_url;
  if (args.tier) config.display.min_tier = *args.tier;
  if (args.lines) config.display.display_lines = *args.lines;
  if (args.standard) config.display.display_mode = core::DisplayMode::Standard;
}

// One thing from the key-event stream: a key, the stream's error, or word that the process
// was continued after a stop.
struct KeyInput {
  std::optional<KeyEvent> key;
  bool continued = false;
  bool terminal_gone = false;  // no key can come any more: nobody could stop the program
};

// A stop gave the terminal back (SIGTSTP); after SIGCONT the loop takes it again and redraws.
asio::awaitable<void> report_continues(std::shared_ptr<asio::signal_set> signals,
                                       platform::async::Sender<KeyInput> tx) {
  for (;;) {
    auto [error, signal] = co_await signals->async_wait(asio::as_tuple(asio::use_awaitable));
    (void)signal;
    // Cancelled, or the loop is over: a continue taken from the set just before the cancel
    // would otherwise wait for the next one, and keep the runtime from ending.
    if (error || !tx.send(KeyInput{.key = std::nullopt, .continued = true})) co_return;
  }
}

// What the loop runs on, ended on every way out of it, an exception among them: nothing it
// started may keep the main context running, or read keys, once it is over.
struct LoopParts {
  std::shared_ptr<asio::signal_set> continues;
  std::optional<platform::terminal::KeyReader> key_reader;

  LoopParts() = default;
  LoopParts(const LoopParts&) = delete;
  LoopParts& operator=(const LoopParts&) = delete;
  ~LoopParts() {
    stop_listening();
    if (key_reader) key_reader->stop();
  }

  // A continue from now on neither resumes nor redraws.
  void stop_listening() noexcept {
    boost::system::error_code ignored;
    if (continues) {
      continues->clear(ignored);
      continues->cancel(ignored);
    }
  }
};

// The running table, until a quit key, a closed event channel or a terminal that is gone.
asio::awaitable<void> run_loop(TerminalDisplay& display, platform::async::Interval& redraw,
                               platform::async::Receiver<core::AlertEvent>& event_rx,
                               platform::async::Receiver<KeyInput>& key_rx,
                               platform::terminal::RawMode& raw_mode,
                               const platform::async::WatchSender<bool>& shutdown_tx) {
  std::mt19937 rng(std::random_device{}());
  for (bool running = true; running;) {
    const std::size_t ready = co_await platform::async::fair_wait(rng, redraw, event_rx, key_rx);
    // A stop waits for the end of the turn, so that it never lands inside a frame, and a stop
    // seen here cannot still come before the frame is written.
    const platform::terminal::StopsDeferred whole_frames;
    // After a stop the shell's lines have moved the cursor: any redraw in place would tear,
    // whichever source comes first after the continue.
    if (raw_mode.stopped_since_asked()) {
      (void)raw_mode.resume();
      display.render_in_new_region();
    }
    switch (ready) {
      case 0:
        redraw.try_tick();
        display.render();
        break;
      case 1:
        if (auto event = event_rx.try_recv()) {
          handle_event(display, std::move(*event));
        } else if (event_rx.is_closed()) {
          running = false;
        }
        break;
      default:
        if (auto input = key_rx.try_recv(); input && input->continued) {
          (void)raw_mode.resume();
          display.render();
        } else if (input && (input->terminal_gone || (input->key && is_quit_key(*input->key)))) {
          shutdown_tx.send(true);
          running = false;
        }
        break;
    }
  }
}

}  // namespace

asio::awaitable<std::expected<int, Error>> async_main(std::span<const char* const> argv,
                                                      asio::thread_pool& workers,
                                                      ScreenWriter& table) {
  WriterBuffer usage_buffer(standard_error());
  std::ostream usage_stream(&usage_buffer);
  auto args = Args::parse(argv, std::cout, usage_stream);
  if (!args) co_return args.error();

  auto loaded = core::Config::from_file(args->config);
  if (!loaded) {
    co_return std::unexpected(
        std::move(loaded.error())
            .context(fmt::format("Failed to load config from {}", args->config)));
  }
  core::Config config = std::move(*loaded);
  lay_command_line_over(config, *args);

  platform::log::install_file_logger(platform::log::LOG_FILE_PATH,
                                     platform::log::log_options_from_env());

  const FeedChoice feed = settle_feed(*args, config.connection);
  standard_error().write(fmt::format("Starting Orlenta\nConfig: {}\n{}\n\n",
                                     terminal_safe(args->config),
                                     terminal_safe(connection_line(feed, config.rabbitmq.url))));

  TerminalDisplay display(config, table);
  display.print_header();

  auto [event_tx, event_rx] = platform::async::make_channel<core::AlertEvent>();
  auto [shutdown_tx, shutdown_rx] = platform::async::make_watch<bool>(false);

  asio::co_spawn(workers, interrupt_task(shutdown_tx), asio::detached);

  auto consumer =
      co_await start_feed(config, feed, workers, std::move(event_tx), std::move(shutdown_rx));
  if (!consumer) co_return std::unexpected(std::move(consumer.error()));

  LoopParts loop_parts;
  // Listening before raw mode goes on, so that no continue finds nobody to take raw mode
  // back; one that comes before the loop waits in the set.
  loop_parts.continues = std::make_shared<asio::signal_set>(co_await asio::this_coro::executor);
  boost::system::error_code no_continues;  // then a continue neither resumes nor redraws
  loop_parts.continues->add(SIGCONT, no_continues);

  auto raw_mode = platform::terminal::RawMode::enable();
  if (!raw_mode) {
    co_return std::unexpected(Error(platform::terminal::os_error_text(raw_mode.error()))
                                  .context("Failed to enable raw mode"));
  }

  // The key reader's handlers and report_continues hold the only senders of the key channel.
  auto keys = platform::async::make_channel<KeyInput>();
  auto key_rx = std::move(keys.receiver);
  auto continue_tx = keys.sender;
  auto on_key = [tx = keys.sender](KeyEvent key) { tx.send(KeyInput{key}); };
  auto on_error = [tx = std::move(keys.sender)](platform::terminal::KeyReader::ReadError error) {
    tx.send(KeyInput{.key = std::nullopt, .terminal_gone = error.terminal_gone});
  };
  auto key_reader =
      platform::terminal::KeyReader::start(raw_mode->fd(), std::move(on_key), std::move(on_error));
  // Raw mode turns the terminal's own Ctrl+C off: without the reader nothing could stop us.
  if (!key_reader) {
    (void)raw_mode->disable();
    co_return std::unexpected(Error(platform::terminal::os_error_text(key_reader.error()))
                                  .context("Failed to read keyboard input"));
  }
  loop_parts.key_reader = std::move(*key_reader);

  auto executor = co_await asio::this_coro::executor;
  auto redraw = platform::async::Interval::create(
      executor, std::chrono::milliseconds(config.display.update_interval_ms));
  if (!redraw) co_return std::unexpected(Error(redraw.error()));

  if (!no_continues) {
    asio::co_spawn(executor, report_continues(loop_parts.continues, std::move(continue_tx)),
                   asio::detached);
  }

  // Every thread there is has been started with stops kept off it: they come here only.
  platform::terminal::take_stops_here();
  std::optional<Error> loop_failure;
  try {
    co_await run_loop(display, *redraw, event_rx, key_rx, *raw_mode, shutdown_tx);
  } catch (...) {
    // Memory exhausted while a row is added or drawn, say: the run ends as after a quit key,
    // and with this error.
    loop_failure = Error(failure_text(std::current_exception()));
    shutdown_tx.send(true);
  }

  // The stop sequence.
  { const auto no_more_keys = std::move(key_rx); }
  loop_parts.stop_listening();
  while (!consumer->done.borrow()) {
    if (!co_await consumer->done.changed()) break;
  }
  loop_parts.key_reader->stop();
  (void)raw_mode->disable();
  try {
    display.clear();
  } catch (...) {
    // The terminal is back in its mode; the table's last frame may stay on the screen.
  }
  standard_error().write("\nOrlenta stopped\n");
  if (loop_failure) co_return std::unexpected(std::move(*loop_failure));
  if (*consumer->failure) co_return std::unexpected(std::move(**consumer->failure));
  co_return 0;
}

}  // namespace orlenta::tui
