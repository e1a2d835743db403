// One instance of a built module, driven the way every module test and
// bench drives it: the library loaded as a host loads it, an instance made
// with the test's HostConfig and opened, and its pins asked for by name
// from the pin table the module describes. Tests and benches ask "which pin
// is X" here and nowhere else. Where the test links the reader of data files
// (zq_module_data, Linux), it also reads each pin's declaration and gives a
// pin a value as a musician writes it ("12st", "35%", "on"), through the
// host library's one conversion. Header only, without GoogleTest, so that
// the benchmarks use it too.
#ifndef ZQ_TESTS_SUPPORT_MODULE_HOST_H
#define ZQ_TESTS_SUPPORT_MODULE_HOST_H

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zq_host.h"

#if defined(ZQ_HOST_MODULE_DATA)
#include "musician_values.h"
#include "pin_declarations.h"
#endif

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
    explicit ModuleHost(const char* path, const zq::host::HostConfig& config = zq::host::HostConfig()) : m_path(path) {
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

#if defined(ZQ_HOST_MODULE_DATA)
    // The module's declarations, from the data file beside it.
    const zq::host::ModuleDeclarations& Declarations() {
        if (!m_read) {
            m_declarations = zq::host::LoadDeclarations(m_path);
            m_read = true;
        }
        return m_declarations;
    }
    // What the data file declares of pin `name`; null for nothing.
    const zq::host::PinDeclaration* Declared(const std::string& name) { return Declarations().Pin(name); }
    // The value `text` gives pin `name` as --set reads it, at the instance's
    // rate; false with `error` when it does not parse.
    bool ValueOf(const std::string& name, const std::string& text, zq::host::PinValue* value, std::string* error) {
        const int32_t pin = Pin(name);
        if (pin < 0) {
            *error = "no pin " + name;
            return false;
        }
        zq::host::ParsedValue parsed;
        if (!zq::host::ParsePinValue(*m_instance->Pin(pin), Declared(name), text, m_instance->config().sample_rate,
                                     &parsed, error)) {
            return false;
        }
        *value = parsed.value;
        return true;
    }
    // Pin `name` at `text`'s value: an Audio pin's block filled with it, an
    // Enum pin's variable set (false, changing nothing, when it does not parse).
    bool Set(const std::string& name, const std::string& text, std::string* error) {
        zq::host::PinValue value;
        if (!ValueOf(name, text, &value, error)) {
            return false;
        }
        if (m_instance->Pin(Pin(name))->datatype == zq::kAudio) {
            Fill(name, value.sample);
        } else {
            m_instance->SetVariable(Pin(name), value.integer);
        }
        return true;
    }
#endif

private:
    std::string m_path;
    std::string m_error;
    std::unique_ptr<zq::host::Instance> m_instance;
#if defined(ZQ_HOST_MODULE_DATA)
    bool m_read = false;
    zq::host::ModuleDeclarations m_declarations;
#endif
};

}  // namespace zqtest

#endif
