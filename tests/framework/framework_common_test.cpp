// Framework behaviour that all interface variants share, run against each.
#include <gtest/gtest.h>

#include <cstring>

#include "probe_fixture.h"

namespace {

// One row for each probe library the shared tests run against. version and revision are the
// answers expected from the library, and version also selects an expected value where the two
// interfaces differ, as in the sleep test below.
struct Variant {
    const char* name;
    const char* path;
    int version;
    int32_t revision;
};

// The version 1 library is expected to report revision 0. The name column ends up in the generated
// test names, so a new row needs a name of its own made of letters, digits and underscores.
const Variant kVariants[] = {
    {"v1", ZQ_MODULE_PATH_PROBE_V1, 1, 0},
    {"r2120", ZQ_MODULE_PATH_PROBE_2120, 2, 2120},
    {"r2210", ZQ_MODULE_PATH_PROBE_2210, 2, 2210},
};

// The fixture holds nothing. Each test builds its own Probe from GetParam().path, so no instance
// or journal passes from one test to the next.
class EveryVariant : public ::testing::TestWithParam<Variant> {};

TEST_P(EveryVariant, library_reports_its_version_and_revision) {
    auto library = probe::LoadProbe(GetParam().path);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->version(), GetParam().version);
    EXPECT_EQ(library->revision(), GetParam().revision);
    EXPECT_EQ(library->info().name, "Probe");
    EXPECT_EQ(library->info().about, "Exercises the framework\nfor its tests");
    EXPECT_FALSE(library->info().flags_written);
}

TEST_P(EveryVariant, fresh_instance_has_default_rate_and_block_size_until_the_host_sets_them) {
    zq::host::HostConfig config;
    // With sending switched off the journal shows what the instance starts with: 44100 and 1024.
    // The second half uses values that differ from both, so a setting that never arrived would
    // show.
    config.send_rate_and_block = false;
    probe::Probe fresh(GetParam().path, config);
    EXPECT_EQ(fresh.journal->sample_rate, 44100.0f);
    EXPECT_EQ(fresh.journal->block_size, 1024);

    config.send_rate_and_block = true;
    config.sample_rate = 48000.0f;
    config.block_size = 256;
    probe::Probe set(GetParam().path, config);
    EXPECT_EQ(set.journal->sample_rate, 48000.0f);
    EXPECT_EQ(set.journal->block_size, 256);
}

TEST_P(EveryVariant, opcodes_outside_the_table_answer_zero) {
    probe::Probe p(GetParam().path);
    int count = p.journal->count;
    // The values cover gaps inside the opcode range, numbers beyond it and negatives down to the
    // smallest int32_t, which a table lookup checked only against its upper end would let through.
    for (int32_t opcode : {11, 14, 99, 1000, -1, -8, static_cast<int32_t>(0x80000000)}) {
        EXPECT_EQ(p->Dispatch(opcode, 1, 1, nullptr, 1.0f), 0) << opcode;
    }
    // A zero answer is not enough: the journal must not have grown either, so no journalled
    // callback ran.
    EXPECT_EQ(p.journal->count, count);
}

TEST_P(EveryVariant, close_answers_one_and_destroys_the_instance) {
    probe::Probe p(GetParam().path);
    // Entries left from creating and opening the instance are dropped, so the two counted below
    // both come from Close.
    p.ClearJournal();
    void* record = p->record();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(p->Close(), 1);
    EXPECT_TRUE(p->closed());
    // The journal is read after the instance is gone, so it has to outlive it. The close callback
    // must come before the destruction.
    auto entries = p.Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].kind, probe::kClose);
    EXPECT_EQ(entries[1].kind, probe::kDestroyed);
}

TEST_P(EveryVariant, pin_update_with_changed_once_falls_back_to_static_and_streaming_stays) {
    probe::Probe p(GetParam().path);
    p->PinUpdate(p->clock(), 0, zq::kChangedOnce, 0);
    p->PinUpdate(p->clock(), 3, zq::kStreaming, 1);
    p->RunBlock(4);
    auto statuses = p.Entries(probe::kPinStatus);
    // The status callback sees kChangedOnce as it was sent. The fallback to kStatic shows up
    // later, in the pin dump, while kStreaming is kept.
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].a, 0);
    EXPECT_EQ(statuses[0].b, zq::kChangedOnce);
    EXPECT_EQ(statuses[1].a, 3);
    EXPECT_EQ(statuses[1].b, zq::kStreaming);
    p.DumpPins();
    EXPECT_EQ(p.journal->pins[0].status, zq::kStatic);
    EXPECT_EQ(p.journal->pins[3].status, zq::kStreaming);
}

TEST_P(EveryVariant, pin_update_for_a_pin_the_instance_lacks_is_ignored) {
    zq::host::HostConfig config;
    config.pin_count = 3;  // version 1 still creates every described pin
    probe::Probe p(GetParam().path, config);
    p.DumpPins();
    // The first invalid index is taken from the pins really created, because the host's 3 is not
    // the limit in version 1.
    const int32_t created = p.journal->pin_count;
    p.ClearJournal();
    // One target below the range, the first one past its end, one well past it and the largest
    // int32_t.
    for (intptr_t target : {static_cast<intptr_t>(-1), static_cast<intptr_t>(created),
                            static_cast<intptr_t>(created + 100), static_cast<intptr_t>(INT32_MAX)}) {
        zq::host::HostEvent event;
        event.time = p->clock();
        event.type = zq::kPinUpdate;
        event.data1 = zq::kStreaming;
        event.target = target;
        p->AddEvent(event);
    }
    p->RunBlock(8);
    EXPECT_TRUE(p.Entries(probe::kPinStatus).empty());
    // All four events are due at the start of the block, so ignoring them leaves one uncut
    // stretch.
    EXPECT_EQ(p.Entries(probe::kRoutineA).size(), 1u);
}

TEST_P(EveryVariant, message_event_reaches_the_module_with_the_low_half_of_data2) {
    probe::Probe p(GetParam().path);
    p.ClearJournal();
    // The event at +2 cuts the 8 frames into a stretch at offset 0 of length 2 and one at offset 2
    // of length 6. In a routine entry a is the offset and b the length.
    p.Message(p->clock() + 2, 77, 0x12345);
    p->RunBlock(8);
    auto messages = p.Entries(probe::kMessage);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].a, 77);
    // 0x12345 needs 17 bits; the low 16 are 0x2345.
    EXPECT_EQ(messages[0].b, 0x2345);
    auto stretches = p.Entries(probe::kRoutineA);
    ASSERT_EQ(stretches.size(), 2u);
    EXPECT_EQ(stretches[0].a, 0);
    EXPECT_EQ(stretches[0].b, 2);
    EXPECT_EQ(stretches[1].a, 2);
    EXPECT_EQ(stretches[1].b, 6);
}

TEST_P(EveryVariant, unknown_event_types_change_nothing) {
    probe::Probe p(GetParam().path);
    p.ClearJournal();
    for (int32_t type : {1, 6, 99, -3}) {
        zq::host::HostEvent event;
        event.time = p->clock() + 1;
        event.type = type;
        event.data1 = 2;
        event.target = 0;
        p->AddEvent(event);
    }
    p->RunBlock(4);
    // The number of stretches is left open, because an event at +1 may still cut the block
    // although its type is unknown. What matters is that nothing but the routine was called.
    for (const auto& entry : p.Entries()) {
        EXPECT_EQ(entry.kind, probe::kRoutineA);
    }
}

TEST_P(EveryVariant, routine_switched_from_inside_a_routine_takes_over_at_the_next_stretch) {
    probe::Probe p(GetParam().path);
    p.ClearJournal();
    // B is in force for the first stretch and switches back to A while it runs. The message at +3
    // ends that stretch, so B still covers its 3 frames and A takes the remaining 5.
    p.Message(p->clock(), probe::kSelectB);
    p.Message(p->clock() + 3, 50);
    p->RunBlock(8);
    auto entries = p.Entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].kind, probe::kMessage);
    EXPECT_EQ(entries[1].kind, probe::kRoutineB);
    EXPECT_EQ(entries[1].b, 3);
    EXPECT_EQ(entries[2].kind, probe::kMessage);
    EXPECT_EQ(entries[3].kind, probe::kRoutineA);
    EXPECT_EQ(entries[3].a, 3);
    EXPECT_EQ(entries[3].b, 5);
}

TEST_P(EveryVariant, routine_copies_input_blocks_through_the_pin_variables) {
    probe::Probe p(GetParam().path);
    float* in = p->Block(0);
    float* out = p->Block(1);
    for (int i = 0; i < 16; ++i) {
        // Multiples of 0.25 are exact in a float, so the copies can be compared for equality, and
        // every sample differs, so a shifted copy would fail.
        in[i] = static_cast<float>(i) * 0.25f;
    }
    p->RunBlock(16);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(out[i], in[i]);
    }
}

// This also covers the tests of this suite defined further down, since the parameters are combined
// with the tests when the test program starts.
INSTANTIATE_TEST_SUITE_P(Framework, EveryVariant, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

TEST_P(EveryVariant, host_honours_sleep_until_the_next_event_or_a_wake_and_resumes_first) {
    probe::Probe p(GetParam().path);
    p.ClearJournal();
    p->ClearRequests();
    p.Message(p->clock() + 5, probe::kRequestSleep);
    EXPECT_TRUE(p->RunBlock(16));
    auto sleeps = p->RequestsWith(zq::kRequestSleep);
    ASSERT_EQ(sleeps.size(), 1u);
    EXPECT_EQ(sleeps[0].block, p->current_block());
    // Version 2 knows the stretch; version 1 runs the block in one call.
    EXPECT_EQ(sleeps[0].sample, GetParam().version == 2 ? 5 : 0);
    EXPECT_TRUE(p->asleep());

    p.ClearJournal();
    // With no event due the host skips both blocks: RunBlock answers false and the module is not
    // called at all.
    EXPECT_FALSE(p->RunBlock(16));
    EXPECT_FALSE(p->RunBlock(16));
    EXPECT_EQ(p->skipped_blocks(), 2);
    EXPECT_TRUE(p.Entries().empty());

    p.Message(p->clock() + 20, 60);  // falls into the second block from here
    // The clock runs on during skipped blocks. Offset 20 lies past the first 16 frames, so that
    // block is still skipped, and the second one wakes the module 4 frames before its event.
    EXPECT_FALSE(p->RunBlock(16));
    EXPECT_TRUE(p->RunBlock(16));
    auto entries = p.Entries();
    ASSERT_GE(entries.size(), 2u);
    // Resume has to come before the message, so that the module is awake again when it handles the
    // event.
    EXPECT_EQ(entries[0].kind, probe::kResume);
    EXPECT_EQ(p.Entries(probe::kMessage).size(), 1u);

    p.Message(p->clock(), probe::kRequestSleep);
    p->RunBlock(16);
    // One skipped block proves the module is asleep again before Wake ends the sleep without any
    // event.
    EXPECT_FALSE(p->RunBlock(16));
    p->Wake();
    p.ClearJournal();
    EXPECT_TRUE(p->RunBlock(16));
    ASSERT_FALSE(p.Entries().empty());
    EXPECT_EQ(p.Entries()[0].kind, probe::kResume);
}

TEST_P(EveryVariant, host_that_ignores_sleep_keeps_calling) {
    zq::host::HostConfig config;
    config.honour_sleep = false;
    probe::Probe p(GetParam().path, config);
    p.Message(p->clock(), probe::kRequestSleep);
    p->RunBlock(16);
    p.ClearJournal();
    // The request was made in the block before, yet this one runs in full as a single stretch and
    // nothing counts as skipped.
    EXPECT_TRUE(p->RunBlock(16));
    EXPECT_EQ(p.Entries(probe::kRoutineA).size(), 1u);
    EXPECT_EQ(p->skipped_blocks(), 0);
}

}  // namespace
