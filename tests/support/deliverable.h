// Loading a built deliverable in a test, the way the host does.
#ifndef ZQ_TEST_DELIVERABLE_H
#define ZQ_TEST_DELIVERABLE_H

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "zq_host.h"

namespace zqtest {

// The library at `path`, loaded once per test program and kept loaded, as a
// host keeps a library while it has instances.
inline std::shared_ptr<zqhost::Library> LoadDeliverable(const char* path) {
    static std::map<std::string, std::shared_ptr<zqhost::Library>> loaded;
    std::shared_ptr<zqhost::Library>& library = loaded[path];
    if (library == nullptr) {
        std::string error;
        library = zqhost::Library::Load(path, &error);
        EXPECT_NE(library, nullptr) << error;
    }
    return library;
}

}  // namespace zqtest

#endif
