// Interface version 1: the instance's own event queue and block loop.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "probe_fixture.h"

namespace {

// The last described pin is therefore number 8, the one that extra host pins copy.
const int32_t kDescribedV1 = 9;

// Answers 0 to every request, which is enough to call the library's entry point directly without a
// Probe.
intptr_t ZQ_CALL NoHost(void*, int32_t, int32_t, int32_t, void*, float) { return 0; }

// A start clock other than zero shows whether the instance took its time from the host or began at
// 0 by itself.
zq::host::HostConfig StartingAt(uint32_t clock) {
    zq::host::HostConfig config;
    config.start_clock = clock;
    return config;
}

TEST(Version1, main_fills_the_record) {
    auto library = probe::LoadProbe(ZQ_MODULE_PATH_PROBE_V1);
    ASSERT_NE(library, nullptr);
    zq::ModuleRecordV1* record = library->main_entry()(&NoHost);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->magic, 0x50524F42);
    EXPECT_NE(record->dispatcher, nullptr);
    EXPECT_NE(record->instance, nullptr);
    EXPECT_EQ(record->constant_1, 1);
    EXPECT_NE(record->process, nullptr);
    EXPECT_EQ(record->reserved_9, 0);
    for (int32_t word : record->reserved_2_7) {
        EXPECT_EQ(word, 0);
    }
    for (int32_t word : record->reserved_12_26) {
        EXPECT_EQ(word, 0);
    }
    zq::ModuleProperties properties;
    // The fill makes untouched fields recognisable: a 32-bit field nobody wrote reads back as
    // 0x22222222, while a zero fill could be mistaken for a written 0.
    std::memset(&properties, 0x22, sizeof properties);
    EXPECT_EQ(record->dispatcher(record, zq::kGetModuleProperties, 0, 0, &properties, 0.0f), 1);
    EXPECT_STREQ(properties.name, "Probe");
    EXPECT_EQ(properties.sdk_version, 0x22222222);  // version 1 never writes it
    EXPECT_EQ(record->dispatcher(record, zq::kHostMessage, 0, 1, nullptr, 0.0f), 0);
    EXPECT_EQ(record->dispatcher(record, zq::kGetProcessRoutineInfo, 0, 0, nullptr, 0.0f), 0);
    // Close has to be the last call, because it destroys the instance behind the record.
    EXPECT_EQ(record->dispatcher(record, zq::kClose, 0, 0, nullptr, 0.0f), 1);
}

TEST(Version1, open_starts_the_clock_at_the_hosts_and_then_asks_for_the_pin_count) {
    probe::Probe p(ZQ_MODULE_PATH_PROBE_V1, StartingAt(1000));
    ASSERT_GE(p->requests().size(), 2u);
    // The order of the first two requests is part of the contract: the clock is read before the
    // pins are created.
    EXPECT_EQ(p->requests()[0].opcode, zq::kReadSampleClock);
    EXPECT_EQ(p->requests()[1].opcode, zq::kQueryPinCount);
    EXPECT_EQ(p.journal->open_clock, 1000u);
}

TEST(Version1, fewer_host_pins_still_create_every_described_pin_and_more_copy_the_last) {
    zq::host::HostConfig fewer;
    // The host's count can add pins but not take any away: 2 still gives the 9 described ones, and
    // 11 gives 9 plus two copies at positions 9 and 10.
    fewer.pin_count = 2;
    probe::Probe p(ZQ_MODULE_PATH_PROBE_V1, fewer);
    p.DumpPins();
    EXPECT_EQ(p.journal->pin_count, kDescribedV1);

    zq::host::HostConfig more;
    more.pin_count = kDescribedV1 + 2;
    probe::Probe q(ZQ_MODULE_PATH_PROBE_V1, more);
    q.DumpPins();
    ASSERT_EQ(q.journal->pin_count, kDescribedV1 + 2);
    const probe::PinDump& last = q.journal->pins[kDescribedV1 - 1];
    for (int32_t i = kDescribedV1; i < kDescribedV1 + 2; ++i) {
        // Same pin number and the same variable as the last described pin.
        EXPECT_EQ(q.journal->pins[i].index, kDescribedV1 - 1);
        EXPECT_EQ(q.journal->pins[i].datatype, zq::kAudio);
        EXPECT_EQ(q.journal->pins[i].value, last.value);
    }
}

TEST(Version1, null_host_callback_starts_at_zero_with_exactly_the_described_pins) {
    zq::host::HostConfig config;
    config.null_callback = true;
    // The host stands at 500, but without a callback the instance cannot learn that and opens at
    // 0.
    config.start_clock = 500;
    probe::Probe p(ZQ_MODULE_PATH_PROBE_V1, config);
    EXPECT_EQ(p.journal->open_clock, 0u);
    // Both clocks must agree before more events are sent. A time stamp taken from the host's 500
    // would lie 500 frames ahead of the instance.
    p->set_clock(0);  // the instance's clock, which it could not read from the host
    p.DumpPins();
    EXPECT_EQ(p.journal->pin_count, kDescribedV1);
    EXPECT_TRUE(p->requests().empty());
}

TEST(Version1, a_module_without_descriptions_creates_no_pin) {
    zq::host::HostConfig config;
    config.pin_count = 0;
    probe::Probe p(ZQ_MODULE_PATH_PROBE_V1_NOPINS, config);
    p.DumpPins();
    EXPECT_EQ(p.journal->pin_count, 0);
    auto queries = p.Entries(probe::kDescribe);
    ASSERT_EQ(queries.size(), 3u);  // count, create, then the re-query of the last
    // The last description is looked up at the count minus one, which is -1 when there are none,
    // so the module must cope with that index.
    EXPECT_EQ(queries[2].a, -1);
}

TEST(Version1, block_is_cut_at_each_event_and_returns_the_new_clock) {
    probe::Probe p(ZQ_MODULE_PATH_PROBE_V1, StartingAt(1000));
    p.ClearJournal();
    // The block covers 1000 to 1063. The event at 1000 comes before any audio, the one at 1010
    // ends a stretch of 10 frames, and 54 are left. The answer is 1000 + 64 = 1064.
    p.Message(1000, 1001);
    p.Message(1010, 1002);
    p->RunBlock(64);
    auto entries = p.Entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].kind, probe::kMessage);
    EXPECT_EQ(entries[0].clock, 1000u);
    EXPECT_EQ(entries[1].kind, probe::kRoutineA);
    EXPECT_EQ(entries[1].a, 0);
    EXPECT_EQ(entries[1].b, 10);
    EXPECT_EQ(entries[2].kind, probe::kMessage);
    EXPECT_EQ(entries[2].clock, 1010u);
    EXPECT_EQ(entries[3].a, 10);
    EXPECT_EQ(entries[3].b, 54);
    EXPECT_EQ(p->last_process_answer(), 1064u);
}

TEST(Version1, event_at_the_end_of_the_block_waits_for_the_next_one) {
    probe::Probe p(ZQ_MODULE_PATH_PROBE_V1, StartingAt(0));
    p.ClearJournal();
    zq::ZqEvent e;
    std::memset(&e, 0, sizeof e);
    // A block of 32 frames from 0 covers the times 0 to 31, so 32 already belongs to the next
    // block.
    e.time_stamp = 32;
    e.event_type = zq::kMessage;
    e.data1 = 9;
    // Dispatching the event directly puts it into the instance's own queue, where
    // kIsEventQueueEmpty can see it.
    p->Dispatch(zq::kAddEvent, 0, 0, &e);
    EXPECT_EQ(p->Dispatch(zq::kIsEventQueueEmpty), 0);
    p->RunBlock(32);
    ASSERT_EQ(p.Entries().size(), 1u);
    EXPECT_EQ(p.Entries()[0].b, 32);
    // The queue still holds the event after the first block, so it was put off and not dropped.
    EXPECT_EQ(p->Dispatch(zq::kIsEventQueueEmpty), 0);
    p->RunBlock(32);
    auto entries = p.Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].kind, probe::kMessage);
    EXPECT_EQ(entries[1].clock, 32u);
    EXPECT_EQ(p->Dispatch(zq::kIsEventQueueEmpty), 1);
}

TEST(Version1, events_with_one_time_stamp_are_handled_in_the_order_added) {
    probe::Probe p(ZQ_MODULE_PATH_PROBE_V1);
    p.ClearJournal();
    // The data values give the expected order, not the order of adding: 10 is added third but is
    // due first, and 11, 12 and 13 share a time and keep the order in which they came.
    p.Message(p->clock() + 5, 11);
    p.Message(p->clock() + 5, 12);
    p.Message(p->clock() + 2, 10);
    p.Message(p->clock() + 5, 13);
    p->RunBlock(16);
    auto messages = p.Entries(probe::kMessage);
    ASSERT_EQ(messages.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(messages[i].a, 10 + i);
    }
    EXPECT_EQ(p.Entries(probe::kRoutineA).size(), 3u);  // 0-2, 2-5, 5-16: none between equal stamps
}

TEST(Version1, resume_raises_events_that_fell_due_while_asleep_to_the_hosts_clock) {
    probe::Probe p(ZQ_MODULE_PATH_PROBE_V1, StartingAt(5000));
    p.ClearJournal();
    for (uint32_t time : {5100u, 9500u}) {
        zq::ZqEvent e;
        std::memset(&e, 0, sizeof e);
        e.time_stamp = time;
        e.event_type = zq::kMessage;
        // The original time travels in data1 as well, so the message can be recognised after its
        // time stamp has been raised.
        e.data1 = static_cast<int32_t>(time);
        p->Dispatch(zq::kAddEvent, 0, 0, &e);
    }
    // The host's clock must have moved before kResume, which brings the instance up to it. The
    // event for 5100 is then overdue and is handled at 9000, while the one for 9500 lies ahead and
    // keeps its time.
    p->set_clock(9000);
    p->Dispatch(zq::kResume);
    p->RunBlock(1000);
    auto messages = p.Entries(probe::kMessage);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].a, 5100);
    EXPECT_EQ(messages[0].clock, 9000u);
    EXPECT_EQ(messages[1].clock, 9500u);
    EXPECT_EQ(p->last_process_answer(), 10000u);
}

TEST(Version1, set_value_stores_by_data_type_and_passes_host_values_back) {
    probe::Probe p(ZQ_MODULE_PATH_PROBE_V1);
    p->PinUpdate(p->clock(), 2, zq::kChangedOnce, 0x12345);  // Enum
    p->PinUpdate(p->clock(), 3, zq::kChangedOnce, 7);        // Bool
    p->PinUpdate(p->clock(), 4, zq::kChangedOnce, -99);      // Int
    p->PinUpdate(p->clock(), 5, zq::kChangedOnce, 4242);     // HostValue
    p->RunBlock(4);
    // Each type stores differently: the Enum keeps the low 16 bits of 0x12345, the Bool turns 7
    // into 1, and the Int keeps its full signed value.
    EXPECT_EQ(p.journal->enum_value, 0x2345);
    EXPECT_EQ(p.journal->bool_value, 1);
    EXPECT_EQ(p.journal->int_value, -99);
    // The HostValue goes back to the host as a request carrying the pin number and the unchanged
    // value.
    auto passed = p->RequestsWith(zq::kPassPinValue);
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ(passed[0].index, 5);
    EXPECT_EQ(passed[0].value, 4242);
}

TEST(Version1, deferred_call_runs_once_and_releases_its_record) {
    probe::Probe p(ZQ_MODULE_PATH_PROBE_V1);
    p.ClearJournal();
    p.Message(p->clock() + 1, probe::kQueueDeferredCall);
    p->RunBlock(4);
    auto deferred = p.Entries(probe::kDeferred);
    ASSERT_EQ(deferred.size(), 1u);
    EXPECT_EQ(deferred[0].a, 1);
    // The block moved the clock on by 4, so 3 back from its end is +1, the time of the message
    // that queued the call. The call runs at that same time, not at the next block.
    EXPECT_EQ(deferred[0].clock, p->clock() - 3);
}

TEST(Version1, clock_wrap_loses_no_event) {
    // The clock wraps 16 frames into the block. The events lie 8 and 24 frames ahead, which gives
    // stretches of 8, 16 and 8 and ends at 0x10.
    probe::Probe p(ZQ_MODULE_PATH_PROBE_V1, StartingAt(0xFFFFFFF0u));
    p.ClearJournal();
    // The later event is added first. Compared as plain unsigned numbers 0x8 would sort before
    // 0xFFFFFFF8, so the queue has to order by distance from the clock.
    p.Message(0x00000008u, 2);
    p.Message(0xFFFFFFF8u, 1);
    p->RunBlock(32);
    auto entries = p.Entries();
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].b, 8);
    EXPECT_EQ(entries[1].a, 1);
    EXPECT_EQ(entries[2].b, 16);
    EXPECT_EQ(entries[3].a, 2);
    EXPECT_EQ(entries[4].b, 8);
    EXPECT_EQ(p->last_process_answer(), 0x00000010u);
}

// Failed checks print to stderr and the call then carries on, so these tests look at both the text
// and what the instance did afterwards.
class FailedChecks : public ::testing::Test {
protected:
    // Returns what body printed to stderr. Calls must not be nested, because the test library
    // allows one stderr capture at a time.
    std::string Run(const std::function<void()>& body) {
        ::testing::internal::CaptureStderr();
        body();
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(FailedChecks, empty_or_negative_block_is_reported_processes_nothing_and_keeps_the_clock) {
    probe::Probe p(ZQ_MODULE_PATH_PROBE_V1, StartingAt(300));
    p.ClearJournal();
    for (int32_t frames : {0, -5}) {
        uint32_t answer = 0;
        // process is called straight through the record to hand it the invalid frame count. The
        // answer starts at 0, so 300 has to come from the call.
        std::string report = Run([&] { answer = p->record_v1()->process(p->record_v1(), 0, frames); });
        EXPECT_NE(report.find("sampleFrames > 0"), std::string::npos) << report;
        EXPECT_NE(report.find("..\\..\\zq_sdk\\ZQModule_base"), std::string::npos) << report;
        EXPECT_EQ(answer, 300u);
    }
    EXPECT_TRUE(p.Entries().empty());
    p->RunBlock(4);
    // A normal block afterwards ends at 300 + 4, so the refused calls left the clock alone.
    EXPECT_EQ(p->last_process_answer(), 304u);
}

TEST_F(FailedChecks, event_added_for_a_time_already_processed_is_handled_at_the_next_block) {
    probe::Probe p(ZQ_MODULE_PATH_PROBE_V1, StartingAt(100));
    p->RunBlock(50);
    p.ClearJournal();
    zq::ZqEvent e;
    std::memset(&e, 0, sizeof e);
    // The first block moved the clock from 100 to 150, so this event is 30 frames late.
    e.time_stamp = 120;
    e.event_type = zq::kMessage;
    e.data1 = 5;
    std::string report = Run([&] { p->Dispatch(zq::kAddEvent, 0, 0, &e); });
    EXPECT_NE(report.find("p_event->time_stamp >= SampleClock()"), std::string::npos) << report;
    std::string quiet = Run([&] { p->RunBlock(10); });
    // The late event is reported when it is added, not a second time when it is handled.
    EXPECT_EQ(quiet, "");
    auto entries = p.Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].kind, probe::kMessage);
    // It is handled at the current clock of 150, not at its own 120. Counting from 120 would give
    // a stretch of -30 frames.
    EXPECT_EQ(entries[0].clock, 150u);
    EXPECT_EQ(entries[1].b, 10);  // never a negative stretch
}

TEST_F(FailedChecks, event_before_open_finds_no_pin_array_and_is_ignored) {
    // The last argument keeps the Probe from opening the instance, so the pins do not exist yet.
    probe::Probe p(ZQ_MODULE_PATH_PROBE_V1, zq::host::HostConfig(), false);
    zq::ZqEvent e;
    std::memset(&e, 0, sizeof e);
    e.event_type = zq::kPinUpdate;
    e.data1 = zq::kStreaming;
    e.target = 0;
    p->Dispatch(zq::kAddEvent, 0, 0, &e);
    // The event was accepted into the queue; the check fails when the block takes it out and looks
    // for the pin.
    std::string report = Run([&] { p->record_v1()->process(p->record_v1(), 0, 8); });
    EXPECT_NE(report.find("m_pins != 0"), std::string::npos) << report;
    EXPECT_TRUE(p.Entries(probe::kPinStatus).empty());
}

}  // namespace
