/*
 * Checks iso_from_epoch against fixed instants, including the leap-day edges of years divisible by
 * 100 and by 400. Checks now_iso only for the stamp's shape, since the actual time varies.
 */
#include "chrono_lite/chrono_lite.h"

#include <gtest/gtest.h>

namespace vexil::chrono_lite {
namespace {

TEST(IsoFromEpoch, KnownInstants) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "1970-01-01T00:00:00 (epoch+0s)"},
        {1000000000, "2001-09-09T01:46:40 (epoch+1000000000s)"},
        {951782400, "2000-02-29T00:00:00 (epoch+951782400s)"},   // leap day of a /400 year
        {951868800, "2000-03-01T00:00:00 (epoch+951868800s)"},
        {4107542399, "2100-02-28T23:59:59 (epoch+4107542399s)"},  // 2100 is not leap
        {4107542400, "2100-03-01T00:00:00 (epoch+4107542400s)"},
        {1798761599, "2026-12-31T23:59:59 (epoch+1798761599s)"},
    };
    for (const auto& [s, want] : cases) EXPECT_EQ(iso_from_epoch(s), want) << s;
}

TEST(NowIso, HasTheStampShape) {
    const std::string now = now_iso();
    // 19 characters is the YYYY-MM-DDTHH:MM:SS part, with its first dash at index 4 and the T at
    // index 10.
    ASSERT_GE(now.size(), 19u);
    EXPECT_EQ(now[4], '-');
    EXPECT_EQ(now[10], 'T');
    EXPECT_NE(now.find(" (epoch+"), std::string::npos);
}

}  // namespace
}  // namespace vexil::chrono_lite
