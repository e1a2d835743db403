// One instance of a built module, driven the way every module test and
// bench drives it: the library loaded as a host loads it, an instance made
// with the test's HostConfig and opened, and its pins asked for by name
// from the pin table the module describes. Tests and benches ask "which pin
// is X" here and nowhere else. Header only, without GoogleTest, so that the
// benchmarks use it too.
#ifndef ZQ_TESTS_SUPPORT_MODULE_HOST_H
#define ZQ_TESTS_SUPPORT_MODULE_HOST_H

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zq_host.h"

namespace zqtest {

// The library at `path`, loaded once per program and kept loaded, as a host
// keeps a library while it has instances; null with `error` set when it
// does not load.
inline std::shared_ptr<zq::host::Library> LoadModuleOnce(const char* path, std::string* error) {
    static std::map<std::string, std::shared_ptr<zq::host::Library>> loaded;
    std::shared_ptr<zq::host::Library>& library = loaded[path];
    if (library == nullptr) {
        library = zq::host::Library::Load(path, error);
    }
    return library;
}

class ModuleHost {
public:
    // Loads the module at `path` (once per program), creates an instance
    // with `config` and opens it; ok() false, with error() saying why, when
    // any step fails.
    explicit ModuleHost(const char* path, const zq::host::HostConfig& config = zq::host::HostConfig()) {
        std::shared_ptr<zq::host::Library> library = LoadModuleOnce(path, &m_error);
        if (library == nullptr) {
            return;
        }
        m_instance = zq::host::Instance::Create(library, config, &m_error);
        if (m_instance != nullptr) {
            m_instance->Open();
        }
    }

    bool ok() const { return m_instance != nullptr; }
    const std::string& error() const { return m_error; }
    zq::host::Instance& host() { return *m_instance; }
    const zq::host::Instance& host() const { return *m_instance; }

    // The pin number of the pin the module names `name`, or -1 when it
    // describes none (a test then fails on the pin it asked for).
    int32_t Pin(const std::string& name) const {
        for (int32_t pin = 0; pin < m_instance->pin_blocks(); ++pin) {
            const zq::host::PinInfo* info = m_instance->Pin(pin);
            if (info != nullptr && info->name == name) {
                return pin;
            }
        }
        return -1;
    }

    // The host's block of pin `name`.
    float* Block(const std::string& name) { return m_instance->Block(Pin(name)); }
    // Every sample of pin `name`'s block at `value`.
    void Fill(const std::string& name, float value) {
        float* block = Block(name);
        std::fill(block, block + m_instance->config().max_block, value);
    }
    // A PinUpdate of pin `name` at the host's clock: the status (and, for an
    // Enum pin, its value) at the next block's first sample.
    void Tell(const std::string& name, int32_t status, int32_t value = 0) {
        m_instance->PinUpdate(m_instance->clock(), Pin(name), status, value);
    }
    // Runs one block of n samples and answers output `name`'s samples.
    std::vector<float> Run(int32_t n, const std::string& output) {
        m_instance->RunBlock(n);
        const float* block = Block(output);
        return std::vector<float>(block, block + n);
    }

private:
    std::string m_error;
    std::unique_ptr<zq::host::Instance> m_instance;
};

}  // namespace zqtest

#endif
