// Loading a built deliverable in a test, the way the host does.
#ifndef ZQ_TESTS_SUPPORT_DELIVERABLE_H
#define ZQ_TESTS_SUPPORT_DELIVERABLE_H

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "manifest.h"
#include "module_host.h"
#include "zq_host.h"

namespace zqtest {

// The library at `path` (or its shipped copy: ShippedOr), loaded once per
// test program and kept loaded, as a host keeps a library while it has
// instances.
inline std::shared_ptr<zq::host::Library> LoadDeliverable(const char* path) {
    std::string error;
    std::shared_ptr<zq::host::Library> library = LoadModuleOnce(ShippedOr(path).c_str(), &error);
    EXPECT_NE(library, nullptr) << error;
    return library;
}

// One row of a module's pin table as the host reads it.
struct ExpectedPin {
    const char* name;
    int32_t direction;
    int32_t datatype;
    bool has_default;
    const char* default_value;
    bool has_extra;
    const char* extra;
    int32_t flags = 0;
};

// Every described pin matches its row, in order, and has a variable.
inline void ExpectPinTable(const std::vector<zq::host::PinInfo>& pins, const std::vector<ExpectedPin>& expected) {
    ASSERT_EQ(pins.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        const zq::host::PinInfo& pin = pins[i];
        EXPECT_EQ(pin.name, expected[i].name);
        EXPECT_EQ(pin.direction, expected[i].direction);
        EXPECT_EQ(pin.datatype, expected[i].datatype);
        EXPECT_EQ(pin.has_default, expected[i].has_default);
        EXPECT_EQ(pin.default_value, expected[i].default_value);
        EXPECT_EQ(pin.has_extra, expected[i].has_extra);
        EXPECT_EQ(pin.datatype_extra, expected[i].extra);
        EXPECT_EQ(pin.flags, expected[i].flags);
        EXPECT_NE(pin.variable, nullptr);
    }
}

}  // namespace zqtest

#endif
