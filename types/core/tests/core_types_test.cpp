#include "quorbinet_types_core/quality_tier.hpp"
#include "quorbinet_types_core/trading_session.hpp"

#include <gtest/gtest.h>

namespace quorbinet::types {
namespace {

// The table filters by comparing tiers as numbers; a lower value is a better tier.
static_assert(QualityTier::A < QualityTier::B && QualityTier::B < QualityTier::C);
static_assert(static_cast<int>(QualityTier::C) == 2);
static_assert(static_cast<int>(TradingSession::Unknown) == 3);

TEST(CoreTypes, NamesAreTheWireNames) {
  EXPECT_EQ(name(QualityTier::A), "A");
  EXPECT_EQ(name(QualityTier::B), "B");
  EXPECT_EQ(name(QualityTier::C), "C");
  EXPECT_EQ(name(TradingSession::Premarket), "premarket");
  EXPECT_EQ(name(TradingSession::Regular), "regular");
  EXPECT_EQ(name(TradingSession::Afterhours), "afterhours");
  EXPECT_EQ(name(TradingSession::Unknown), "unknown");
}

}  // namespace
}  // namespace quorbinet::types
