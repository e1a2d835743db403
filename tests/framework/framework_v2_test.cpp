// Interface version 2, revisions 2120 and 2210.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "probe_fixture.h"

namespace {

// Descriptions of the probe: 9 in revision 2120, 11 in 2210 (two user-interface ones).
const int32_t kDescribed2120 = 9;
const int32_t kPins2210 = 10;  // the "UI Only" description makes no pin

// Answers 0 to every request, so a record can be made and examined without a Probe.
intptr_t ZQ_CALL NoHost(void*, int32_t, int32_t, int32_t, void*, float) { return 0; }

TEST(Version2, make_module_fills_the_record_and_refuses_other_indexes_and_kinds) {
    for (const char* path : {ZQ_MODULE_PATH_PROBE_2120, ZQ_MODULE_PATH_PROBE_2210}) {
        auto library = probe::LoadProbe(path);
        ASSERT_NE(library, nullptr);
        // The arguments are the module index, the kind, the host callback and a value of the
        // host's own, which must come back unchanged in host_data.
        zq::ModuleRecordV2* record = library->make_module()(0, 1, &NoHost, 1234);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->magic, 0x50524F42);
        EXPECT_EQ(record->constant_1, 1);
        EXPECT_EQ(record->host_data, 1234);
        EXPECT_NE(record->instance, nullptr);
        EXPECT_EQ(record->reserved_4, 0);
        EXPECT_NE(record->dispatcher, nullptr);
        EXPECT_NE(record->process, nullptr);
        EXPECT_NE(record->event_entry, nullptr);
        for (int32_t word : record->reserved_8_11) {
            EXPECT_EQ(word, 0);
        }
        // The empty routine runs before Open and does nothing.
        record->process(record->instance, 0, 16);
        // Close ends the only instance made in this pass; the refused calls below return null and
        // leave nothing to close.
        EXPECT_EQ(record->dispatcher(record, zq::kClose, 0, 0, nullptr, 0.0f), 1);

        // Each call changes one argument of the accepted pair 0 and 1: an index past the end,
        // another kind, and a negative index.
        EXPECT_EQ(library->make_module()(1, 1, &NoHost, 0), nullptr);
        EXPECT_EQ(library->make_module()(0, 2, &NoHost, 0), nullptr);
        EXPECT_EQ(library->make_module()(-1, 1, &NoHost, 0), nullptr);
    }
}

TEST(Version2, get_module_properties_writes_the_revision_as_each_revision_says) {
    auto r2120 = probe::LoadProbe(ZQ_MODULE_PATH_PROBE_2120);
    auto r2210 = probe::LoadProbe(ZQ_MODULE_PATH_PROBE_2210);
    ASSERT_NE(r2120, nullptr);
    ASSERT_NE(r2210, nullptr);

    zq::ModuleProperties properties;
    // The fill is repeated before every call, so a value written by an earlier call cannot pass
    // for one written by the next. An untouched field reads 0x11111111.
    std::memset(&properties, 0x11, sizeof properties);
    EXPECT_EQ(r2120->get_module_properties()(1, &properties), 0);
    EXPECT_EQ(properties.sdk_version, 2120);  // written before the index is looked at
    EXPECT_EQ(properties.reserved_4, 0x11111111);

    std::memset(&properties, 0x11, sizeof properties);
    EXPECT_EQ(r2210->get_module_properties()(1, &properties), 0);
    // Revision 2210 checks the index first, so a refused call leaves the record as it was.
    EXPECT_EQ(properties.sdk_version, 0x11111111);

    std::memset(&properties, 0x11, sizeof properties);
    EXPECT_EQ(r2210->get_module_properties()(0, &properties), 1);
    EXPECT_EQ(properties.sdk_version, 2210);
    EXPECT_STREQ(properties.name, "Probe");
    EXPECT_EQ(properties.flags, 0x11111111);  // the probe sets no flags
    EXPECT_EQ(properties.reserved_4, 0x11111111);
}

TEST(Version2, open_asks_for_the_pin_count_first_and_announces_its_routine_once) {
    // The instance is made but not opened, so the requests can be cleared first and everything
    // recorded afterwards comes from Open.
    probe::Probe p(ZQ_MODULE_PATH_PROBE_2120, zq::host::HostConfig(), false);
    p->ClearRequests();
    p->Open();
    const auto& requests = p->requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests.front().opcode, zq::kQueryPinCount);
    // The last description, an audio pin without a variable, asks for its block.
    EXPECT_EQ(requests[1].opcode, zq::kQueryPinBuffer);
    EXPECT_EQ(requests[1].index, kDescribed2120 - 1);
    // The routine is announced last, once the pins exist. The count below makes sure that it is
    // not announced a second time.
    EXPECT_EQ(requests.back().opcode, zq::kProcessRoutineChanged);
    EXPECT_EQ(p->RequestsWith(zq::kProcessRoutineChanged).size(), 1u);
}

// The host sees the order inside Open: a routine selected before the pins
// exist, or pins never created, is reported; the Open goes on as written.
TEST(Version2, open_out_of_order_is_reported_as_a_failed_check) {
    // One way of writing Open: the text of the expected failed check, the first request the host
    // sees, and the number of pins that exist afterwards.
    struct Case {
        const char* path;
        const char* report;  // "" for none
        int32_t first_request;
        int32_t pins;
    };
    // The second library selects its routine too early but still gets all its pins. The third
    // never creates pins, so its first request is the routine change and its pin count stays 0.
    const Case cases[] = {
        {ZQ_MODULE_PATH_PROBE_2120, "", zq::kQueryPinCount, kDescribed2120},
        {ZQ_MODULE_PATH_PROBE_2120_ROUTINE_FIRST, "ZQModule_base::Open() before SetProcessRoutine",
         zq::kProcessRoutineChanged, kDescribed2120},
        {ZQ_MODULE_PATH_PROBE_2120_NO_BASE_OPEN, "Open() calls ZQModule_base::Open()", zq::kProcessRoutineChanged,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        probe::Probe p(c.path, zq::host::HostConfig(), false);
        p->ClearRequests();
        ::testing::internal::CaptureStderr();
        p->Open();
        const std::string printed = ::testing::internal::GetCapturedStderr();
        // Builds the whole line a failed check prints, file name included. An empty expectation
        // stays empty and demands that nothing at all is printed.
        const std::string report = *c.report == '\0' ? "" : std::string("Check failed: ") + c.report +
                                                               ", file ..\\..\\zq_sdk\\ZQModule_base\n";
        if (report.empty()) {
            EXPECT_EQ(printed, "");
        } else {
            // The line is searched for, not compared, so other output around it is allowed.
            EXPECT_NE(printed.find(report), std::string::npos) << printed;
        }
        ASSERT_FALSE(p->requests().empty());
        EXPECT_EQ(p->requests().front().opcode, c.first_request);
        p.DumpPins();
        EXPECT_EQ(p.journal->pin_count, c.pins);
        // Every Open is checked afresh.
        ::testing::internal::CaptureStderr();
        p->Open();
        const std::string again = ::testing::internal::GetCapturedStderr();
        // The second Open must behave like the first: silent for the correct order, and reported
        // again for a wrong one.
        EXPECT_TRUE(report.empty() ? again.empty() : again.find(report) != std::string::npos) << again;
    }
}

TEST(Version2, selecting_the_routine_in_force_sends_nothing_and_another_one_rewrites_word_6) {
    probe::Probe p(ZQ_MODULE_PATH_PROBE_2120);
    // Word 6 of the record is the routine the host calls. Keeping its first value shows later
    // whether the record points to A again.
    zq::ProcessEntry before = p->record_v2()->process;
    p->ClearRequests();
    // A is already in force, so selecting it must neither send a request nor change the record.
    p.Message(p->clock(), probe::kSelectA);
    p->RunBlock(4);
    EXPECT_TRUE(p->RequestsWith(zq::kProcessRoutineChanged).empty());
    EXPECT_EQ(p->record_v2()->process, before);

    p.Message(p->clock(), probe::kSelectB);
    p.Message(p->clock(), probe::kDumpPins);  // an event between the switch and the stretch
    p->RunBlock(4);
    auto changes = p->RequestsWith(zq::kProcessRoutineChanged);
    // B announced itself, then switched back to A from inside its stretch.
    ASSERT_EQ(changes.size(), 2u);
    // The switch to B is announced at frame 0, before any audio of this block, so the host can
    // call B for this very stretch.
    EXPECT_EQ(changes[0].sample, 0);
    // B's switch back to A has rewritten word 6 a second time, so it holds the address it started
    // with.
    EXPECT_EQ(p->record_v2()->process, before);
}

TEST(Version2, auto_duplicate_gives_extra_pins_numbers_and_storage_of_their_own) {
    zq::host::HostConfig config;
    // The host has 11 pins for 9 descriptions, so positions 9 and 10 are made from the last
    // description.
    config.pin_count = kDescribed2120 + 2;
    probe::Probe p(ZQ_MODULE_PATH_PROBE_2120, config);
    p.DumpPins();
    ASSERT_EQ(p.journal->pin_count, kDescribed2120 + 2);
    for (int32_t i = kDescribed2120; i < kDescribed2120 + 2; ++i) {
        const probe::PinDump& pin = p.journal->pins[i];
        // Unlike version 1, where the copies share the number and variable of the last described
        // pin, each extra pin here has its own number, storage and audio block.
        EXPECT_EQ(pin.index, i);
        EXPECT_EQ(pin.datatype, zq::kAudio);
        EXPECT_EQ(pin.own_storage, 1);
        EXPECT_EQ(pin.value, reinterpret_cast<intptr_t>(p->Block(i)));
    }
    auto buffers = p->RequestsWith(zq::kQueryPinBuffer);
    // One request comes from the last description, which has no variable, and one from each of the
    // two extra pins.
    ASSERT_EQ(buffers.size(), 3u);
    EXPECT_EQ(buffers[1].index, kDescribed2120);
    EXPECT_EQ(buffers[2].index, kDescribed2120 + 1);

    probe::Probe plain(ZQ_MODULE_PATH_PROBE_2120_PLAIN, config);
    plain.DumpPins();
    // The same host gets no extra pins from this library, so the duplication depends on the module
    // and not on the host's count alone.
    EXPECT_EQ(plain.journal->pin_count, kDescribed2120);
}

TEST(Version2, host_with_fewer_pins_gets_only_the_first_ones) {
    zq::host::HostConfig config;
    config.pin_count = 3;
    probe::Probe p(ZQ_MODULE_PATH_PROBE_2120, config);
    p.DumpPins();
    EXPECT_EQ(p.journal->pin_count, 3);
    // The walk stops at the host's count: descriptions beyond it are not asked for.
    for (const auto& entry : p.Entries(probe::kDescribe)) {
        // Index 3 is tolerated although pins 0 to 2 are all that is needed, since the walk may
        // look at one description before it stops.
        EXPECT_LE(entry.a, 3);
    }
}

// Storage depends on both the data type and the revision, so the same positions are checked in
// both libraries.
TEST(Version2, pins_without_a_variable_get_storage_by_data_type) {
    struct Case {
        const char* path;
        int32_t position;
        int32_t datatype;
        int32_t own_storage;
    };
    const Case cases[] = {
        {ZQ_MODULE_PATH_PROBE_2120, 5, zq::kHostValue, 0},
        {ZQ_MODULE_PATH_PROBE_2120, 6, zq::kDatatype8, 0},  // no storage before 2210
        {ZQ_MODULE_PATH_PROBE_2120, 7, zq::kEnum, 1},
        {ZQ_MODULE_PATH_PROBE_2210, 5, zq::kHostValue, 0},
        {ZQ_MODULE_PATH_PROBE_2210, 6, zq::kDatatype8, 1},
        {ZQ_MODULE_PATH_PROBE_2210, 7, zq::kEnum, 1},
    };
    for (const Case& c : cases) {
        probe::Probe p(c.path);
        p.DumpPins();
        const probe::PinDump& pin = p.journal->pins[c.position];
        EXPECT_EQ(pin.datatype, c.datatype) << c.path << " " << c.position;
        EXPECT_EQ(pin.own_storage, c.own_storage) << c.path << " " << c.position;
        // None of these pins has a variable in the module, so a pin has one exactly when it was
        // given storage of its own.
        EXPECT_EQ(pin.has_variable, c.own_storage) << c.path << " " << c.position;
        // Whether or not there is storage, the value starts at 0.
        EXPECT_EQ(pin.value, 0);
    }
    // A pin with a variable asks the host nothing and uses the member.
    probe::Probe p(ZQ_MODULE_PATH_PROBE_2120);
    p.DumpPins();
    EXPECT_EQ(p.journal->pins[0].own_storage, 0);
    EXPECT_EQ(p.journal->pins[0].value, reinterpret_cast<intptr_t>(p->Block(0)));
    // Opening must not overwrite a value the host has already put into the module's variable.
    EXPECT_EQ(p.journal->pins[2].value, 3);  // the host wrote the Enum default before Open
}

TEST(Version2, ui_side_descriptions_make_no_pin_unless_marked_processing_side) {
    probe::Probe p(ZQ_MODULE_PATH_PROBE_2210);
    p.DumpPins();
    // Of the 11 descriptions one makes no pin, so from there on the pin number is one less than
    // the description number. Code that mixes the two would bind the wrong variable or block.
    ASSERT_EQ(p.journal->pin_count, kPins2210);
    // Descriptions 0-7 are pins 0-7; 8 (UI only) is skipped; 9 becomes pin 8, 10 pin 9.
    EXPECT_EQ(p.journal->pins[8].index, 8);
    EXPECT_EQ(p.journal->pins[8].datatype, zq::kAudio);
    // Pin 8 uses a variable of the module and pin 9 has storage of its own, which shows that both
    // kinds of binding survive the shift in numbers.
    EXPECT_EQ(p.journal->pins[8].own_storage, 0);
    EXPECT_EQ(p.journal->pins[8].value, reinterpret_cast<intptr_t>(p->Block(8)));
    EXPECT_EQ(p.journal->pins[9].index, 9);
    EXPECT_EQ(p.journal->pins[9].own_storage, 1);

    zq::host::HostConfig config;
    // One host pin more than the module makes. The extra pin must continue the pin numbers with
    // 10, not the description numbers with 11.
    config.pin_count = kPins2210 + 1;
    probe::Probe more(ZQ_MODULE_PATH_PROBE_2210, config);
    more.DumpPins();
    ASSERT_EQ(more.journal->pin_count, kPins2210 + 1);
    EXPECT_EQ(more.journal->pins[kPins2210].index, kPins2210);
}

TEST(Version2, a_module_without_descriptions_creates_no_pin_and_requeries_index_minus_one) {
    zq::host::HostConfig config;
    // The host offers 4 pins, but with no last description there is nothing to create or
    // duplicate.
    config.pin_count = 4;
    probe::Probe p(ZQ_MODULE_PATH_PROBE_2120_NOPINS, config);
    p.DumpPins();
    EXPECT_EQ(p.journal->pin_count, 0);
    auto queries = p.Entries(probe::kDescribe);
    // Version 2 walks the descriptions once, so it makes two queries where version 1 makes three:
    // 0 finds nothing, then the count minus one gives -1.
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[0].a, 0);
    EXPECT_EQ(queries[1].a, -1);
}

TEST(Version2, null_host_callback_gives_no_pins_and_events_are_ignored) {
    zq::host::HostConfig config;
    // The pin count cannot be asked for without a callback, and version 2 then takes it as zero,
    // while version 1 falls back to its described pins.
    config.null_callback = true;
    probe::Probe p(ZQ_MODULE_PATH_PROBE_2210, config);
    // Pin 0 would be valid in a normal instance; here the update has no pin to reach and must be
    // dropped without a status callback.
    p->PinUpdate(p->clock(), 0, zq::kStreaming);
    p.DumpPins();
    EXPECT_EQ(p.journal->pin_count, 0);
    EXPECT_TRUE(p.Entries(probe::kPinStatus).empty());
    EXPECT_TRUE(p->requests().empty());
    // The routine still runs (the host found it in word 6 after Open).
    EXPECT_FALSE(p.Entries(probe::kRoutineA).empty());
}

TEST(Version2, deferred_member_call_runs_the_member_routine) {
    probe::Probe p(ZQ_MODULE_PATH_PROBE_2120);
    // The module leaves the address of its call record in the journal. It is checked first,
    // because the event below makes the instance call through it.
    ASSERT_NE(p.journal->member_call_target, 0);
    p.ClearJournal();
    zq::host::HostEvent event;
    event.time = p->clock() + 1;
    event.type = zq::kDeferredMemberCall;
    event.target = p.journal->member_call_target;
    p->AddEvent(event);
    p->RunBlock(4);
    auto entries = p.Entries();
    // The event at +1 cuts the block of 4 in two, so the deferred call stands between a stretch of
    // 1 frame and one of 3.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].kind, probe::kDeferred);
}

// The index that comes with kResume decides whether a second callback follows the first. Zero and
// negative values do not count, and revision 2120 ignores even a positive one.
TEST(Version2, resume_calls_on_resume_value_only_in_2210_and_only_for_a_positive_index) {
    struct Case {
        const char* path;
        int32_t index;
        bool value_expected;
    };
    const Case cases[] = {
        {ZQ_MODULE_PATH_PROBE_2210, 0, false},  {ZQ_MODULE_PATH_PROBE_2210, -3, false},
        {ZQ_MODULE_PATH_PROBE_2210, 5, true},   {ZQ_MODULE_PATH_PROBE_2120, 5, false},
    };
    for (const Case& c : cases) {
        probe::Probe p(c.path);
        p.ClearJournal();
        EXPECT_EQ(p->Dispatch(zq::kResume, c.index), 0);
        auto entries = p.Entries();
        // The exact size matters: an unwanted value callback would show up as a second entry.
        ASSERT_EQ(entries.size(), c.value_expected ? 2u : 1u) << c.path << " " << c.index;
        EXPECT_EQ(entries[0].kind, probe::kResume);
        if (c.value_expected) {
            EXPECT_EQ(entries[1].kind, probe::kResumeValue);
            EXPECT_EQ(entries[1].a, c.index);
        }
    }
}

TEST(Version2, process_routine_info_is_one_record_per_library_refilled_per_instance) {
    probe::Probe a(ZQ_MODULE_PATH_PROBE_2210);
    probe::Probe b(ZQ_MODULE_PATH_PROBE_2210);
    // The answer is an address carried in the integer result. The checks on the first instance
    // must come before the second one is asked, because that call refills the same record.
    auto* first = reinterpret_cast<zq::ProcessRoutineInfo*>(a->Dispatch(zq::kGetProcessRoutineInfo));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->constant_1, 1);
    // The routine's code address and three words: 16 bytes in the 32-bit layout.
    EXPECT_EQ(first->routine_size, static_cast<int32_t>(sizeof(zq::StoredRoutine)));
    if (sizeof(void*) == 4) {
        EXPECT_EQ(first->routine_size, 16);
    }
    EXPECT_EQ(first->reserved_3, 0);
    EXPECT_EQ(static_cast<void*>(first->routine), a.journal->process_routine_storage);
    // The stored routine and word 6 of the record must name the same code, since a host may use
    // either to find it.
    EXPECT_EQ(first->routine->entry, a->record_v2()->process);
    for (int32_t word : first->routine->extra) {
        EXPECT_EQ(word, 0);
    }
    auto* second = reinterpret_cast<zq::ProcessRoutineInfo*>(b->Dispatch(zq::kGetProcessRoutineInfo));
    EXPECT_EQ(second, first);
    // The pointer got from the first instance now describes the second one, so a host has to copy
    // what it needs before it asks another instance.
    EXPECT_EQ(static_cast<void*>(first->routine), b.journal->process_routine_storage);

    probe::Probe r2120(ZQ_MODULE_PATH_PROBE_2120);
    EXPECT_EQ(r2120->Dispatch(zq::kGetProcessRoutineInfo), 0);
}

TEST(Version2, version_1_only_opcodes_answer_zero) {
    probe::Probe p(ZQ_MODULE_PATH_PROBE_2120);
    zq::ModuleProperties properties;
    std::memset(&properties, 0, sizeof properties);
    zq::ZqEvent event;
    // Both records are valid and zeroed, so a 0 answer cannot be blamed on a null argument and any
    // write to the properties would show.
    std::memset(&event, 0, sizeof event);
    EXPECT_EQ(p->Dispatch(zq::kReservedQueryA, 0, 0, &properties), 0);
    EXPECT_EQ(p->Dispatch(zq::kReservedQueryB, 0, 0, &properties), 0);
    EXPECT_EQ(p->Dispatch(zq::kAddEvent, 0, 0, &event), 0);
    EXPECT_EQ(p->Dispatch(zq::kGetModuleProperties, 0, 0, &properties), 0);
    // A zero answer alone would not prove that the record was left untouched.
    EXPECT_EQ(properties.name, nullptr);
    // Here 0 means that the opcode is not answered. It says nothing about waiting events, unlike
    // in version 1.
    EXPECT_EQ(p->Dispatch(zq::kIsEventQueueEmpty), 0);
}

}  // namespace
