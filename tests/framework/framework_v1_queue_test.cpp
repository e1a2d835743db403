// Interface version 1's event queue, under the validator's allocation
// counter (alloc_counter.h: this executable defines the allocator functions
// and exports them, so the probe binds to them).
#include <gtest/gtest.h>

#include <cstring>

#include "alloc_counter.h"
#include "probe_fixture.h"

namespace {

// The host adds each block's events before it: the instance holds them
// until the block handles them, and keeps their nodes for the next ones.
TEST(Version1, the_queue_allocates_only_while_it_holds_more_events_than_ever_before) {
    if (!zqhost::validate::CounterAvailable()) {
        GTEST_SKIP() << zqhost::validate::CounterUnavailableReason();
    }
    zq::host::HostConfig config;
    config.record_requests = false;
    probe::Probe p(ZQ_MODULE_PATH_PROBE_V1, config);
    struct Round {
        int events;
        int64_t new_nodes;
    };
    const Round rounds[] = {{3, 3}, {1, 0}, {3, 0}, {2, 0}, {5, 2}, {0, 0}, {5, 0}, {6, 1}};
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.events);
        zqhost::validate::CallCounts added, ran;
        zqhost::validate::CountInto(&added);
        for (int i = 0; i < round.events; ++i) {
            zq::ZqEvent e;
            std::memset(&e, 0, sizeof e);
            e.time_stamp = p->clock() + static_cast<uint32_t>(i);
            e.event_type = zq::kMessage;
            p->Dispatch(zq::kAddEvent, 0, 0, &e);
        }
        zqhost::validate::CountInto(&ran);
        p->RunBlock(16);
        zqhost::validate::CountInto(nullptr);
        EXPECT_EQ(added.allocations(), round.new_nodes) << zqhost::validate::DescribeCounts(added);
        EXPECT_EQ(added.frees(), 0);
        EXPECT_EQ(ran.allocations() + ran.frees(), 0) << zqhost::validate::DescribeCounts(ran);
        EXPECT_EQ(p->Dispatch(zq::kIsEventQueueEmpty), 1);
    }
}

}  // namespace
