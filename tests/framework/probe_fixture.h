// Loads a probe library, creates an instance with a journal attached, and
// offers the few steps every framework test takes.
#ifndef ZQ_TESTS_FRAMEWORK_PROBE_FIXTURE_H
#define ZQ_TESTS_FRAMEWORK_PROBE_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "deliverable.h"
#include "probe_journal.h"
#include "zq_host.h"

namespace probe {

inline std::shared_ptr<zq::host::Library> LoadProbe(const char* path) { return zqtest::LoadDeliverable(path); }

struct Probe {
    // The journal outlives the instance, which logs into it while closing.
    std::unique_ptr<Journal> journal{new Journal()};
    std::shared_ptr<zq::host::Library> library;
    std::unique_ptr<zq::host::Instance> instance;

    explicit Probe(const char* path, zq::host::HostConfig config = zq::host::HostConfig(), bool open = true) {
        library = LoadProbe(path);
        if (library == nullptr) {
            return;
        }
        std::string error;
        instance = zq::host::Instance::Create(library, config, &error);
        EXPECT_NE(instance, nullptr) << error;
        if (instance == nullptr) {
            return;
        }
        if (library->version() == 1) {
            instance->Dispatch(zq::kReservedQueryA, 0, 0, journal.get());
        } else {
            instance->Dispatch(zq::kHostMessage, 0, kAttachJournal, journal.get());
        }
        if (open) {
            instance->Open();
        }
    }

    zq::host::Instance& operator*() { return *instance; }
    zq::host::Instance* operator->() { return instance.get(); }

    std::vector<Entry> Entries(int32_t kind = 0) const {
        std::vector<Entry> found;
        for (int32_t i = 0; i < journal->count; ++i) {
            if (kind == 0 || journal->entries[i].kind == kind) {
                found.push_back(journal->entries[i]);
            }
        }
        return found;
    }
    void ClearJournal() { journal->count = 0; }

    void Message(uint32_t time, int32_t data1, int32_t data2 = 0) {
        zq::host::HostEvent event;
        event.time = time;
        event.type = zq::kMessage;
        event.data1 = data1;
        event.data2 = data2;
        instance->AddEvent(event);
    }

    // Runs one block with a message event that makes the probe journal its pins.
    void DumpPins() {
        Message(instance->clock(), kDumpPins);
        instance->RunBlock(1);
    }
};

}  // namespace probe

#endif
