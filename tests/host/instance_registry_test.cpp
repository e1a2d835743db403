// The host's callback finds the instance a module's request belongs to by
// its record. A module frees its record inside Close, so an instance made on
// another thread may take the same address while the old one is still
// closing; its requests must reach it, not the instance that is closing.
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "zq_host.h"

namespace {

const intptr_t kClosesSlowly = 1;  // the fixture's parts (fixtures/record_reuse.cpp)
const intptr_t kTakesItAgain = 2;

TEST(InstanceRegistry, a_record_taken_again_while_its_instance_closes_reaches_the_new_instance) {
    std::string error;
    std::shared_ptr<zq::host::Library> library = zq::host::Library::Load(ZQ_MODULE_PATH_RECORD_REUSE, &error);
    ASSERT_NE(library, nullptr) << error;
    zq::host::HostConfig config;
    config.honour_sleep = false;
    config.host_data = kClosesSlowly;
    std::unique_ptr<zq::host::Instance> closing = zq::host::Instance::Create(library, config, &error);
    ASSERT_NE(closing, nullptr) << error;
    closing->Open();
    void* const record = closing->record();

    // Close waits inside the module, after it has freed the record, until the
    // new instance has asked for sleep from its Open.
    std::thread closer([&closing] { closing->Close(); });
    config.host_data = kTakesItAgain;
    std::unique_ptr<zq::host::Instance> taken = zq::host::Instance::Create(library, config, &error);
    ASSERT_NE(taken, nullptr) << error;
    EXPECT_EQ(taken->record(), record) << "the fixture keeps every instance in one record";
    taken->Open();
    closer.join();

    EXPECT_EQ(taken->RequestsWith(zq::kRequestSleep).size(), 1u);
    EXPECT_EQ(closing->RequestsWith(zq::kRequestSleep).size(), 0u);
    taken->Close();
}

}  // namespace
