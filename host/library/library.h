// A loaded module library: its file checked (module_image.h) and loaded,
// its interface version told from its exports, and its description read
// without trusting any address it hands out.
//
// Threads: a Library may be shared by instances on several threads.
#ifndef ZQ_HOST_LIBRARY_H
#define ZQ_HOST_LIBRARY_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pin_texts.h"
#include "zq_interface.h"
#include "zq_pins_events.h"

namespace zq::host {

// The longest text the host reads from a module, its terminating zero
// included; a longer one is refused as unterminated.
const size_t kMaxTextBytes = 4096;
// The most pin descriptions the host reads; a module describing more is refused.
const int32_t kMaxPinDescriptions = 4096;

struct ModuleInfo {
    std::string name, id, about;
    int32_t flags = 0;
    bool flags_written = false;
    int32_t revision = 0;  // 2120 or 2210 for version 2, 0 for version 1
    std::vector<PinInfo> pins;
    // What the host application would take but looks wrong (an Enum pin
    // without choices, a data type of another revision), one line each.
    std::vector<std::string> warnings;
};

// Told each step of loading a library and reading its description just
// before the step runs (`pin` is the description index, or -1): a tool that
// loads a module in a child process can then say where it crashed or hung.
using LoadProgress = std::function<void(const char* step, int32_t pin)>;

class Instance;

class Library {
public:
    // Loads the shared library at `path`; null with `error` set when it cannot
    // be loaded or exports neither `main` nor getModuleProperties+makeModule,
    // or when its description does not hold together (see ReadInfo). The
    // file's image is checked before the loader maps it (module_image.h).
    static std::shared_ptr<Library> Load(const std::string& path, std::string* error,
                                         const LoadProgress& progress = nullptr);
    ~Library();

    int version() const { return m_version; }    // 1 or 2
    int32_t revision() const { return m_info.revision; }
    const ModuleInfo& info() const { return m_info; }
    const std::string& path() const { return m_path; }

    // Raw exports (null where the version has none).
    zq::MainEntry main_entry() const { return m_main; }
    zq::GetModulePropertiesEntry get_module_properties() const { return m_get_properties; }
    zq::MakeModuleEntry make_module() const { return m_make_module; }

    // Reads the properties and pin descriptions afresh. Version 1 does it
    // through a temporary instance without callback. Every address the
    // module hands out is checked before it is used: a record that cannot be
    // read or lacks an entry, a text that is unreadable or has no end within
    // kMaxTextBytes, a pin variable the host cannot write, more than
    // kMaxPinDescriptions pins, a direction or data type outside the lists
    // and an Enum list that does not parse make it answer false with `error`.
    bool ReadInfo(ModuleInfo* info, std::string* error, const LoadProgress& progress = nullptr) const;

private:
    Library() = default;
    void* m_handle = nullptr;
    int m_version = 0;
    std::string m_path;
    zq::MainEntry m_main = nullptr;
    zq::GetModulePropertiesEntry m_get_properties = nullptr;
    zq::MakeModuleEntry m_make_module = nullptr;
    ModuleInfo m_info;
};

}  // namespace zq::host

#endif
