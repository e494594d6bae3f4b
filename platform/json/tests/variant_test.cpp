#include <gtest/gtest.h>
#include "platform_json/json.hpp"
#include "test_records.hpp"
