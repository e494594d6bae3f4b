#include "orlenta_tui/app.hpp"

int main(int argc, char** argv) { return orlenta::tui::run_orlenta(argc, argv); }
