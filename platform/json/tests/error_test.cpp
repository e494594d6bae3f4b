#include "platform_json/error.hpp"
#include <gtest/gtest.h>
TEST(Placeholder, Builds) {}
