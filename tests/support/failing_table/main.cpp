// orlenta whose table cannot be drawn once it would show a given text: its writer throws
// std::bad_alloc for every frame holding ORLENTA_TEST_FAIL_ON, as memory that runs out while a
// row is added or drawn. For tests of how the event loop ends on an exception.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "orlenta_tui/app.hpp"
#include "orlenta_tui/screen_writer.hpp"

namespace {

class FailingTable final : public orlenta::tui::ScreenWriter {
 public:
  explicit FailingTable(std::string fail_on) : fail_on_(std::move(fail_on)) {}

  void write(std::string_view bytes) override {
    if (!fail_on_.empty() && bytes.find(fail_on_) != std::string_view::npos) throw std::bad_alloc();
    orlenta::tui::standard_output().write(bytes);
  }

 private:
  std::string fail_on_;
};

}  // namespace

int main(int argc, char** argv) {
  const char* fail_on = std::getenv("ORLENTA_TEST_FAIL_ON");
  FailingTable table(fail_on != nullptr ? fail_on : "");
  const int status = orlenta::tui::run_orlenta(argc, argv, table);
  // As the real program ends: tasks of the stopped runtime are not run down.
  std::fflush(nullptr);
  std::_Exit(status);
}
