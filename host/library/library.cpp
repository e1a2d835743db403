/*
 * Loads a module's shared library, tells its interface version from its exports, and reads its
 * description into a ModuleInfo. Load checks the file, opens it, looks up the exports and hands
 * over to ReadInfo, which creates a temporary instance, lets a DescriptionReader walk its
 * properties and pins, and closes that instance. Pointers that come back from the module go
 * through the checked readers at the top before their contents are used. A failure at any step
 * leaves one sentence of explanation, which ReadInfo prefixes with the library's path.
 */
#include "library.h"

#include <cstdio>
#include <cstring>

#include "memory_probe.h"
#include "module_image.h"
#include "shared_library.h"

namespace zq::host {

namespace {

// Put into the flags field before the module fills it; if it is still there afterwards, the module
// wrote no flags.
const int32_t kFlagsSentinel = 0x5A5A5A5A;

// ---------------------------------------------------------------------------
// Reading a description without trusting it

std::string Address(const void* address) {
    // Room enough: "0x", at most 16 hex digits for 64 bits and the terminating zero make 19
    // characters.
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)));
    return text;
}

// Reads text `what` of a module; null is no text. False with `error` set.
bool CheckedText(const char* address, const std::string& what, std::string* text, bool* present, std::string* error) {
    *present = address != nullptr;
    // A null text succeeds like a readable one; `present`, taken from the pointer, is what tells
    // "no text" from an empty text.
    switch (ReadModuleText(address, kMaxTextBytes, text)) {
    case TextRead::kRead:
    case TextRead::kNull:
        return true;
    case TextRead::kUnreadable:
        *error = what + " lies at an address that cannot be read (" + Address(address) + ")";
        return false;
    case TextRead::kUnterminated:
        *error = what + " at " + Address(address) + " has no end within " + std::to_string(kMaxTextBytes) +
                 " bytes (no terminating zero, or absurdly long)";
        return false;
    }
    return false;
}

// The entry a record must have and lacks, or null.
const char* MissingEntry(const zq::ModuleRecordV1& record) {
    // Names the first entry missing in this order, so a record lacking both is reported for its
    // dispatcher.
    return record.dispatcher == nullptr ? "dispatcher" : record.process == nullptr ? "process entry" : nullptr;
}
const char* MissingEntry(const zq::ModuleRecordV2& record) {
    return record.dispatcher == nullptr    ? "dispatcher"
           : record.process == nullptr     ? "process entry"
           : record.event_entry == nullptr ? "event entry"
                                           : nullptr;
}

// A record that `entry` answered: readable, with every entry the host calls.
template <class Record>
bool CheckRecord(const Record* record, const char* entry, std::string* error) {
    // The entries are tested in a local copy, because reading through `record` directly would
    // crash the host if the module answered a bad address.
    Record copy;
    if (!CopyFromModule(record, &copy, sizeof copy)) {
        *error = std::string(entry) + " answered " + Address(record) + ", where no module record can be read";
        return false;
    }
    // The overload follows the record's type: event_entry is demanded of version 2 records alone.
    if (const char* missing = MissingEntry(copy)) {
        *error = std::string("the module record that ") + entry + " answered has no " + missing;
        return false;
    }
    return true;
}

// Bytes the host writes through a pin's variable (0: it writes none).
size_t VariableWidth(int32_t datatype) {
    // The width differs by type: an Enum variable takes 2 bytes, an Int 4, a Bool 1, and an Audio
    // variable holds a pointer to samples. Types answered with 0 skip the writability check in
    // Pin.
    switch (datatype) {
    case zq::kAudio:
        return sizeof(float*);
    case zq::kEnum:
        return sizeof(int16_t);
    case zq::kBool:
        return sizeof(uint8_t);
    case zq::kInt:
        return sizeof(int32_t);
    default:
        return 0;
    }
}

const int32_t kLastDatatype = 8;           // the data types run from 0 to 8
const int32_t kRevision2210Datatype = 8;   // added by revision 2210

// Fills one ModuleInfo from one module instance, stopping at the first problem. It keeps the
// caller's progress, info and error by reference or pointer, so they must outlive it, and the
// error pointer must not be null because it is written unchecked.
class DescriptionReader {
public:
    DescriptionReader(const LoadProgress& progress, ModuleInfo* info, std::string* error)
        : m_progress(progress), m_info(info), m_error(error) {}

    // Calling an empty std::function throws, hence the test.
    void Step(const char* step, int32_t pin = -1) const {
        if (m_progress) {
            m_progress(step, pin);
        }
    }

    bool Properties(const zq::ModuleProperties& properties) {
        bool present = false;
        return CheckedText(properties.name, "its name", &m_info->name, &present, m_error) &&
               CheckedText(properties.id, "its id", &m_info->id, &present, m_error) &&
               CheckedText(properties.about, "its about text", &m_info->about, &present, m_error);
    }

    template <class Record, class Dispatcher>
    bool Pins(Record* record, Dispatcher dispatcher) {
        // The module gives no count beforehand: indices are asked in turn until the dispatcher
        // answers 0. The template lets one loop serve both record layouts.
        for (int32_t index = 0;; ++index) {
            Step("GetPinProperties", index);
            // Cleared for every pin, so a field the module leaves unwritten reads as null or 0 and
            // not as the previous pin's value.
            zq::PinProperties properties;
            std::memset(&properties, 0, sizeof properties);
            if (dispatcher(record, zq::kGetPinProperties, index, 0, &properties, 0.0f) == 0) {
                return true;
            }
            // Tested after the call, so exactly 4096 pins pass: index 4096 is then answered with 0
            // and the loop has already returned. An answer at that index would be pin number 4097.
            if (index == kMaxPinDescriptions) {
                *m_error = "it describes more than " + std::to_string(kMaxPinDescriptions) + " pins";
                return false;
            }
            if (!Pin(index, properties)) {
                return false;
            }
        }
    }

private:
    // Checks one description and appends it once everything has passed. The name is read first so
    // that later messages can quote it.
    bool Pin(int32_t index, const zq::PinProperties& properties) {
        PinInfo pin;
        pin.index = index;
        pin.variable = properties.variable;
        pin.direction = properties.direction;
        pin.datatype = properties.datatype;
        pin.flags = properties.flags;
        const std::string number = "pin " + std::to_string(index);
        bool named = false;
        if (!CheckedText(properties.name, number + "'s name", &pin.name, &named, m_error)) {
            return false;
        }
        // For example "pin 3 (Gain)", or just "pin 3" when the name pointer is null.
        const std::string what = named ? number + " (" + pin.name + ")" : number;
        if (!CheckedText(properties.default_value, what + "'s default text", &pin.default_value, &pin.has_default,
                         m_error) ||
            !CheckedText(properties.datatype_extra, what + "'s extra text", &pin.datatype_extra, &pin.has_extra,
                         m_error)) {
            return false;
        }
        if (pin.direction != zq::kIn && pin.direction != zq::kOut && pin.direction != zq::kSetting) {
            *m_error = what + " has direction " + std::to_string(pin.direction) +
                       ", which is none of In (0), Out (1) and Setting (3)";
            return false;
        }
        if (pin.datatype < 0 || pin.datatype > kLastDatatype) {
            *m_error = what + " has data type " + std::to_string(pin.datatype) + ", outside the data types 0 to " +
                       std::to_string(kLastDatatype);
            return false;
        }
        // Relies on the revision being set before the pins are read. It stays 0 for version 1, so
        // data type 8 draws the warning there too.
        if (pin.datatype == kRevision2210Datatype && m_info->revision != zq::kRevision2210) {
            m_info->warnings.push_back(what + " has data type 8, which only revision 2210 knows");
        }
        const size_t width = VariableWidth(pin.datatype);
        // A null variable is accepted: such a pin simply has none for the host to write.
        if (pin.variable != nullptr && width > 0 && !WritableMemory(pin.variable, width)) {
            *m_error = what + "'s variable lies at an address the host cannot write (" + Address(pin.variable) + ")";
            return false;
        }
        if (pin.datatype == zq::kEnum) {
            // A blank list is only a warning and must be caught before the parser, whose
            // complaints refuse the whole module.
            if (TrimBlanks(pin.datatype_extra).empty()) {
                m_info->warnings.push_back(what + " is an Enum pin without choices");
            } else {
                const std::string problem = EnumListProblem(pin.datatype_extra);
                if (!problem.empty()) {
                    *m_error = what + "'s list of choices \"" + pin.datatype_extra + "\" does not parse: " + problem;
                    return false;
                }
            }
        }
        m_info->pins.push_back(pin);
        return true;
    }

    const LoadProgress& m_progress;
    ModuleInfo* m_info;
    std::string* m_error;
};

}  // namespace

// ---------------------------------------------------------------------------
// Library

std::shared_ptr<Library> Library::Load(const std::string& path, std::string* error, const LoadProgress& progress) {
    if (progress) {
        progress("checking its file", -1);
    }
    // Has to come before OpenSharedLibrary, since loading a shared library can already run code
    // inside it.
    if (!CheckModuleFile(path, error)) {
        return nullptr;
    }
    // The constructor is private, which rules out make_shared. From here on an early return
    // destroys the Library, and its destructor closes the handle if one was opened.
    std::shared_ptr<Library> library(new Library());
    library->m_path = path;
    if (progress) {
        progress("loading it", -1);
    }
    library->m_handle = OpenSharedLibrary(path, error);
    if (library->m_handle == nullptr) {
        return nullptr;
    }
    library->m_main = reinterpret_cast<zq::MainEntry>(FindSymbol(library->m_handle, "main"));
    library->m_get_properties = reinterpret_cast<zq::GetModulePropertiesEntry>(
        FindSymbol(library->m_handle, "getModuleProperties"));
    library->m_make_module =
        reinterpret_cast<zq::MakeModuleEntry>(FindSymbol(library->m_handle, "makeModule"));
    // Version 2 wins when a library exports all three entries; one with main and just one of the
    // version 2 pair counts as version 1.
    if (library->m_get_properties != nullptr && library->m_make_module != nullptr) {
        library->m_version = 2;
    } else if (library->m_main != nullptr) {
        library->m_version = 1;
    } else {
        if (error != nullptr) {
            *error = path + " is not a module: it exports neither main nor getModuleProperties and makeModule";
        }
        return nullptr;
    }
    // Needs the path, version and entries set above: ReadInfo branches on the version and starts
    // its messages with the path.
    if (!library->ReadInfo(&library->m_info, error, progress)) {
        return nullptr;
    }
    return library;
}

// Closing the library invalidates its entry pointers, so whoever calls into the module must hold a
// shared_ptr to the Library meanwhile, as Instance does.
Library::~Library() {
    if (m_handle != nullptr) {
        CloseSharedLibrary(m_handle);
    }
}

bool Library::ReadInfo(ModuleInfo* info, std::string* error, const LoadProgress& progress) const {
    *info = ModuleInfo();
    // Collects the reason locally, because `error` may be null while the helpers write to theirs
    // unconditionally.
    std::string why;
    DescriptionReader reader(progress, info, &why);
    zq::ModuleProperties properties;
    std::memset(&properties, 0, sizeof properties);
    properties.flags = kFlagsSentinel;
    bool read = false;
    if (m_version == 1) {
        reader.Step("main");
        zq::ModuleRecordV1* record = m_main(nullptr);
        if (record == nullptr) {
            why = "main created no instance";
        } else if (CheckRecord(record, "main", &why)) {
            reader.Step("GetModuleProperties");
            record->dispatcher(record, zq::kGetModuleProperties, 0, 0, &properties, 0.0f);
            // Texts and pins are copied out before Close, after which the record and what it
            // points to may be gone. Close is sent even if the reading failed, so the temporary
            // instance does not linger.
            read = reader.Properties(properties) && reader.Pins(record, record->dispatcher);
            reader.Step("Close");
            record->dispatcher(record, zq::kClose, 0, 0, nullptr, 0.0f);
        }
    } else {
        reader.Step("getModuleProperties");
        if (m_get_properties(0, &properties) == 0) {
            why = "getModuleProperties describes no module 0";
        } else {
            // Must precede reader.Pins, which compares it for data type 8.
            info->revision = properties.sdk_version;
            reader.Step("makeModule");
            zq::ModuleRecordV2* record = m_make_module(0, 1, nullptr, 0);
            if (record == nullptr) {
                why = "makeModule created no instance";
            } else if (CheckRecord(record, "makeModule", &why)) {
                read = reader.Properties(properties) && reader.Pins(record, record->dispatcher);
                reader.Step("Close");
                record->dispatcher(record, zq::kClose, 0, 0, nullptr, 0.0f);
            }
        }
    }
    // Drops whatever was gathered before the failure, so the caller gets an empty description and
    // not half of one.
    if (!read) {
        *info = ModuleInfo();
        if (error != nullptr) {
            *error = m_path + ": " + why;
        }
        return false;
    }
    // A module that writes 0 gives flags 0 with flags_written true; one that leaves the field
    // alone gives flags 0 with flags_written false.
    info->flags_written = properties.flags != kFlagsSentinel;
    info->flags = info->flags_written ? properties.flags : 0;
    return true;
}

}  // namespace zq::host
