// What the event loop does with one event or one key.
#pragma once

#include "orlenta_core/alert_event.hpp"
#include "orlenta_tui/display.hpp"
#include "platform_terminal/key_event.hpp"

namespace orlenta::tui {

// Ctrl+C, "q", "Q" and Esc, pressed.
bool is_quit_key(const platform::terminal::KeyEvent& key);

// Alerts and rows go to the table, breaking news to the rows of its symbol; connection
// events change nothing on screen.
void handle_event(TerminalDisplay& display, core::AlertEvent event);

}  // namespace orlenta::tui
