// The host library's block loop on a real-time thread: with its request list
// off and room for events reserved at Open (HostConfig::reserved_events),
// scheduling events and running blocks allocates nothing; without the room,
// the first events to queue up allocate. Counted with the validator's
// allocation watcher, which this executable exports (alloc_counter.h).
#include <gtest/gtest.h>

#include "alloc_counter.h"
#include "deliverable.h"
#include "manifest.h"
#include "zq_host.h"

namespace zqtest {
namespace {

// Events and blocks, as a host that reacts to controls schedules them: eight
// events a block, at its first sample and within it.
int64_t AllocationsOfEventfulBlocks(int32_t reserved_events) {
    const BuiltModule* module = nullptr;
    static const std::vector<BuiltModule> modules = Deliverables();
    for (const BuiltModule& m : modules) {
        if (m.interface_version == 2 && module == nullptr) {
            module = &m;
        }
    }
    EXPECT_NE(module, nullptr);
    if (module == nullptr) {
        return -1;
    }
    std::shared_ptr<zq::host::Library> library = LoadDeliverable(module->path.c_str());
    zq::host::HostConfig config;
    config.record_requests = false;
    config.honour_sleep = false;
    config.max_block = 256;
    config.block_size = 256;
    config.reserved_events = reserved_events;
    std::string error;
    std::unique_ptr<zq::host::Instance> instance = zq::host::Instance::Create(library, config, &error);
    EXPECT_NE(instance, nullptr) << error;
    if (instance == nullptr) {
        return -1;
    }
    instance->Open();
    instance->RunBlock(256);
    zqhost::validate::CallCounts counts;
    for (int block = 0; block < 50; ++block) {
        zqhost::validate::CountInto(&counts);
        for (int e = 0; e < 8; ++e) {
            instance->PinUpdate(instance->clock() + static_cast<uint32_t>(e * 16), 0,
                                e % 2 == 0 ? zq::kStreaming : zq::kStatic);
        }
        instance->RunBlock(256);
        zqhost::validate::CountInto(nullptr);
    }
    return counts.allocations();
}

TEST(HostRealTime, blocks_with_events_allocate_nothing_once_room_is_reserved) {
    if (!zqhost::validate::CounterAvailable()) {
        GTEST_SKIP() << zqhost::validate::CounterUnavailableReason();
    }
    EXPECT_EQ(AllocationsOfEventfulBlocks(8), 0);
    EXPECT_GT(AllocationsOfEventfulBlocks(0), 0) << "the watcher must see the queue grow";
}

}  // namespace
}  // namespace zqtest
