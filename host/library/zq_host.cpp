/*
 * Loads modules, reads their descriptions and runs instances of them block by block. Loading picks
 * protocol version 1 or 2 by the exported symbols and describes the module through a throwaway
 * instance, which is closed again. A running instance is created, opened, run and closed in that
 * order; opening numbers its pins and gives them guarded buffers. Each block takes the due events
 * from a queue sorted by time and moves a 32-bit sample clock on. The module's requests come back
 * through one static callback, which finds the instance in a global table of slots; some only set
 * flags that the next block or process call acts on.
 */
#include "zq_host.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "memory_probe.h"
#include "module_image.h"
#include "shared_library.h"

namespace zq::host {

namespace {

// Records of live instances, so the callback finds its Instance without a
// lock: slots are claimed with a compare-and-swap and read with plain loads.
const int kMaxInstances = 4096;
// A slot is free while its record is null. Register claims the record first and stores the
// instance after it, so a reader may briefly meet a record whose instance is still null; the
// callback then answers 0 as for an unknown record.
struct Slot {
    std::atomic<void*> record{nullptr};
    std::atomic<Instance*> instance{nullptr};
};
Slot g_slots[kMaxInstances];
// One past the highest slot ever claimed. It only grows, so Find and Unregister scan the slots
// used so far instead of the whole table.
std::atomic<int> g_slot_high{0};

bool Register(void* record, Instance* instance) {
    for (int i = 0; i < kMaxInstances; ++i) {
        // Set anew for each slot, because a failed exchange overwrites it with the record it found
        // there.
        void* expected = nullptr;
        if (g_slots[i].record.load() == nullptr &&
            g_slots[i].record.compare_exchange_strong(expected, record)) {
            g_slots[i].instance.store(instance);
            int high = g_slot_high.load();
            // A failed exchange reloads high, so the loop ends once this thread or another has
            // raised the mark to at least i + 1. With slot 4 claimed, the mark must reach 5 or
            // Find would not look there.
            while (high < i + 1 && !g_slot_high.compare_exchange_weak(high, i + 1)) {
            }
            return true;
        }
    }
    return false;
}

void Unregister(void* record) {
    const int high = g_slot_high.load();
    for (int i = 0; i < high; ++i) {
        if (g_slots[i].record.load() == record) {
            // The instance goes first, because clearing the record frees the slot. In the other
            // order a concurrent Register could claim the slot and then have its new instance
            // wiped.
            g_slots[i].instance.store(nullptr);
            g_slots[i].record.store(nullptr);
            return;
        }
    }
}

Instance* Find(void* record) {
    const int high = g_slot_high.load();
    for (int i = 0; i < high; ++i) {
        if (g_slots[i].record.load() == record) {
            return g_slots[i].instance.load();
        }
    }
    return nullptr;
}

// The entry given to modules as their host callback. A record that is not in the table gets 0;
// that includes requests a module makes while it is still being created, since Create can register
// the record only after the module has returned it.
intptr_t ZQ_CALL HostCallbackEntry(void* record, int32_t opcode, int32_t index, int32_t value,
                                   void* ptr, float opt) {
    Instance* instance = Find(record);
    if (instance == nullptr) {
        return 0;
    }
    return instance->OnHostRequest(opcode, index, value, ptr, opt);
}

// A text of a module already known to read cleanly (ReadInfo checked it).
std::string Text(const char* text) {
    std::string copy;
    ReadModuleText(text, kMaxTextBytes, &copy);
    return copy;
}

std::string Trim(const std::string& s) {
    size_t begin = s.find_first_not_of(" \t");
    if (begin == std::string::npos) {
        return std::string();
    }
    size_t end = s.find_last_not_of(" \t");
    return s.substr(begin, end - begin + 1);
}

// Placed in the flags before a module fills in its properties. If it is still there afterwards,
// ReadInfo takes the flags as not written and reports them as 0.
const int32_t kFlagsSentinel = 0x5A5A5A5A;

// Copies description `index` from a dispatcher into `pin`; false when the module has none.
template <class Record, class Dispatcher>
bool QueryPin(Record* record, Dispatcher dispatcher, int32_t index, PinInfo* pin) {
    zq::PinProperties properties;
    // Zeroed so that a field the module leaves alone reads as null or 0, which has_default and
    // has_extra below rely on.
    std::memset(&properties, 0, sizeof properties);
    if (dispatcher(record, zq::kGetPinProperties, index, 0, &properties, 0.0f) == 0) {
        return false;
    }
    pin->index = index;
    pin->variable = properties.variable;
    pin->direction = properties.direction;
    pin->datatype = properties.datatype;
    pin->flags = properties.flags;
    pin->name = Text(properties.name);
    pin->has_default = properties.default_value != nullptr;
    pin->default_value = Text(properties.default_value);
    pin->has_extra = properties.datatype_extra != nullptr;
    pin->datatype_extra = Text(properties.datatype_extra);
    return true;
}

// Stops at the first index the module does not answer, so descriptions are expected without gaps.
// Reaching the cap simply ends the list here, whereas DescriptionReader::Pins refuses such a
// module when it is loaded.
template <class Record, class Dispatcher>
void QueryPins(Record* record, Dispatcher dispatcher, std::vector<PinInfo>* pins) {
    pins->clear();
    for (int32_t i = 0; i < kMaxPinDescriptions; ++i) {
        PinInfo pin;
        if (!QueryPin(record, dispatcher, i, &pin)) {
            break;
        }
        pins->push_back(pin);
    }
}


// ---------------------------------------------------------------------------
// Reading a description without trusting it

std::string Address(const void* address) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)));
    return text;
}

// Reads text `what` of a module; null is no text. False with `error` set.
bool CheckedText(const char* address, const std::string& what, std::string* text, bool* present, std::string* error) {
    *present = address != nullptr;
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
    return record.dispatcher == nullptr ? "dispatcher" : record.process == nullptr ? "process entry" : nullptr;
}
// Version 2 also needs the event entry, because RunBlockV2 delivers events through it. Version 1
// takes its events through the dispatcher.
const char* MissingEntry(const zq::ModuleRecordV2& record) {
    return record.dispatcher == nullptr    ? "dispatcher"
           : record.process == nullptr     ? "process entry"
           : record.event_entry == nullptr ? "event entry"
                                           : nullptr;
}

// A record that `entry` answered: readable, with every entry the host calls.
template <class Record>
bool CheckRecord(const Record* record, const char* entry, std::string* error) {
    // The record is fetched through CopyFromModule and examined in the copy, so a bad address
    // turns into a message instead of being dereferenced here.
    Record copy;
    if (!CopyFromModule(record, &copy, sizeof copy)) {
        *error = std::string(entry) + " answered " + Address(record) + ", where no module record can be read";
        return false;
    }
    if (const char* missing = MissingEntry(copy)) {
        *error = std::string("the module record that ") + entry + " answered has no " + missing;
        return false;
    }
    return true;
}

// Bytes the host writes through a pin's variable (0: it writes none).
size_t VariableWidth(int32_t datatype) {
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

// Fills one ModuleInfo from what a module answers, stopping at the first error. Every failing
// method leaves its message in m_error, which must therefore not be null; ReadInfo passes a local
// string and puts the module's path in front afterwards.
class DescriptionReader {
public:
    // The progress callback is kept by reference, so it must outlive the reader.
    DescriptionReader(const LoadProgress& progress, ModuleInfo* info, std::string* error)
        : m_progress(progress), m_info(info), m_error(error) {}

    // Announces a step before the call into the module is made, so the last step reported is the
    // one in progress. Pin -1 means that the step concerns no particular pin.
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
        for (int32_t index = 0;; ++index) {
            Step("GetPinProperties", index);
            zq::PinProperties properties;
            std::memset(&properties, 0, sizeof properties);
            if (dispatcher(record, zq::kGetPinProperties, index, 0, &properties, 0.0f) == 0) {
                return true;
            }
            // Tested only after the module has answered this index. A module with exactly
            // kMaxPinDescriptions pins answers 0 here and passes; one pin more is an error.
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
        // The name is read first so that later messages can quote it: pin 3 named Pitch gives "pin
        // 3 (Pitch)'s default text", and without a name just "pin 3's default text".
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
        // Only a warning, so the pin is kept. The revision must already be in m_info at this
        // point, which is why ReadInfo copies it before it reads the pins.
        if (pin.datatype == kRevision2210Datatype && m_info->revision != zq::kRevision2210) {
            m_info->warnings.push_back(what + " has data type 8, which only revision 2210 knows");
        }
        const size_t width = VariableWidth(pin.datatype);
        // A null variable is allowed, and Open, SetVariable and SetPinBuffer skip such a pin. Data
        // types of width 0 are not tested, as the host writes nothing through their variables.
        if (pin.variable != nullptr && width > 0 && !WritableMemory(pin.variable, width)) {
            *m_error = what + "'s variable lies at an address the host cannot write (" + Address(pin.variable) + ")";
            return false;
        }
        if (pin.datatype == zq::kEnum) {
            // A blank list is dealt with before EnumListProblem, which would reject it because its
            // first choice has no label.
            if (Trim(pin.datatype_extra).empty()) {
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

// Values count on from the previous choice, starting at 0: "Off, Low=5, High" gives Off 0, Low 5
// and High 6. An empty text gives no choices. Nothing is checked here; a value that is no number
// reads as 0, and EnumListProblem is the strict counterpart that Load applies to Enum pins.
std::vector<EnumChoice> ParseEnumChoices(const std::string& datatype_extra) {
    std::vector<EnumChoice> choices;
    int32_t next = 0;
    size_t start = 0;
    // start may equal the size after a trailing comma, which is still a valid position for substr:
    // "A," yields A and then a choice with an empty label.
    while (start <= datatype_extra.size() && !datatype_extra.empty()) {
        size_t comma = datatype_extra.find(',', start);
        std::string item = datatype_extra.substr(
            start, comma == std::string::npos ? std::string::npos : comma - start);
        EnumChoice choice;
        size_t equals = item.find('=');
        if (equals == std::string::npos) {
            choice.label = Trim(item);
            choice.value = next;
        } else {
            choice.label = Trim(item.substr(0, equals));
            choice.value = static_cast<int32_t>(std::strtol(item.c_str() + equals + 1, nullptr, 10));
        }
        next = choice.value + 1;
        choices.push_back(choice);
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return choices;
}

// Walks the list with the same counting as ParseEnumChoices, so the two must change together. It
// returns the first problem found, or an empty string for a good list. An empty text is a problem
// here, since its single item has no label.
std::string EnumListProblem(const std::string& datatype_extra) {
    // Counted in 64 bits, so that stepping past the 16-bit limit is noticed instead of wrapping:
    // in "A=32767,B" choice B counts on to 32768 and is refused.
    int64_t next = 0;
    size_t start = 0;
    for (int choice = 1;; ++choice) {
        const size_t comma = datatype_extra.find(',', start);
        const std::string item =
            datatype_extra.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t equals = item.find('=');
        // Without an equals sign the position is npos, and substr then takes the whole item as the
        // label.
        const std::string label = Trim(item.substr(0, equals));
        const std::string which = "choice " + std::to_string(choice) + (label.empty() ? "" : " (" + label + ")");
        if (label.empty()) {
            return which + " has no label";
        }
        int64_t value = next;
        if (equals != std::string::npos) {
            const std::string number = Trim(item.substr(equals + 1));
            char* end = nullptr;
            // Cleared first, because strtoll sets errno on overflow but does not reset it on
            // success. The end pointer catches trailing characters: "3x" stops at the x and is
            // refused.
            errno = 0;
            const long long parsed = std::strtoll(number.c_str(), &end, 10);
            if (number.empty() || *end != '\0' || errno == ERANGE) {
                return which + " has the value '" + number + "', which is no whole number";
            }
            value = parsed;
        }
        if (value < INT16_MIN || value > INT16_MAX) {
            return which + (equals != std::string::npos ? " has the value " : " counts on to ") + std::to_string(value) +
                   ", which does not fit the pin's 16 bits (-32768 to 32767)";
        }
        next = value + 1;
        if (comma == std::string::npos) {
            return std::string();
        }
        start = comma + 1;
    }
}

// The text holds ten times the sample value: "5" gives 0.5. A text that does not start with a
// number, an empty one included, gives 0.
float AudioDefault(const PinInfo& pin) {
    return static_cast<float>(std::strtod(pin.default_value.c_str(), nullptr) / 10.0);
}

// Takes the leading whole number of the text as the value, so a text that starts with a label
// instead gives 0. Open narrows the result to the 16 bits of an Enum variable.
int32_t EnumDefault(const PinInfo& pin) {
    return static_cast<int32_t>(std::strtol(pin.default_value.c_str(), nullptr, 10));
}

// The text must be a comma-separated list of finite numbers, of which the first two are the limits
// in either order, in tenths as for AudioDefault: "10, -10" gives low -1 and high 1. Anything else
// returns the default range with from_text left as AudioRange sets it.
AudioRange AudioRangeOf(const PinInfo& pin) {
    AudioRange range;
    if (pin.datatype != zq::kAudio || !pin.has_extra) {
        return range;
    }
    std::vector<double> numbers;
    const char* text = pin.datatype_extra.c_str();
    for (;;) {
        char* end = nullptr;
        const double number = std::strtod(text, &end);
        // No number at this place, as in an empty text or after a trailing comma, rejects the
        // whole text, even if two good numbers came before.
        if (end == text || !std::isfinite(number)) {
            return range;
        }
        numbers.push_back(number);
        while (*end == ' ') {
            ++end;
        }
        if (*end == '\0') {
            break;
        }
        if (*end != ',') {
            return range;
        }
        text = end + 1;
    }
    // Further numbers had to parse but are not used. Equal limits would make a range without
    // width, so they count as no range.
    if (numbers.size() < 2 || numbers[0] == numbers[1]) {
        return range;
    }
    range.low = static_cast<float>(std::min(numbers[0], numbers[1]) / 10.0);
    range.high = static_cast<float>(std::max(numbers[0], numbers[1]) / 10.0);
    range.from_text = true;
    return range;
}

// ---------------------------------------------------------------------------
// Library

std::shared_ptr<Library> Library::Load(const std::string& path, std::string* error, const LoadProgress& progress) {
    if (progress) {
        progress("checking its file", -1);
    }
    // The file is checked before it is opened, because opening a shared library already runs its
    // initialisers inside this process.
    if (!CheckModuleFile(path, error)) {
        return nullptr;
    }
    // From here on an early return drops this pointer, and the destructor closes the handle if one
    // was opened.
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
    // Version 2 needs both of its symbols and wins when main is exported too. With only one of the
    // two, the module counts as version 1 if it has main, and otherwise is refused.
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
    if (!library->ReadInfo(&library->m_info, error, progress)) {
        return nullptr;
    }
    return library;
}

// Closing unloads the code that the entry pointers refer to once nothing else holds the library.
// Each Instance therefore keeps a shared pointer to its Library, and its destructor closes the
// module before that pointer is released.
Library::~Library() {
    if (m_handle != nullptr) {
        CloseSharedLibrary(m_handle);
    }
}

// Creates an instance with no host callback, reads its description and closes it. The message is
// gathered in why without the path. On failure the half-filled info is reset, so a caller does not
// see part of a description.
bool Library::ReadInfo(ModuleInfo* info, std::string* error, const LoadProgress& progress) const {
    *info = ModuleInfo();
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
            read = reader.Properties(properties) && reader.Pins(record, record->dispatcher);
            reader.Step("Close");
            // Sent whether or not the reading succeeded, but after it: the texts and variables
            // described may lie inside the instance and be gone once it closes.
            record->dispatcher(record, zq::kClose, 0, 0, nullptr, 0.0f);
        }
    } else {
        reader.Step("getModuleProperties");
        if (m_get_properties(0, &properties) == 0) {
            why = "getModuleProperties describes no module 0";
        } else {
            // Set before the pins are read, because the check of data type 8 compares against it.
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
    if (!read) {
        *info = ModuleInfo();
        if (error != nullptr) {
            *error = m_path + ": " + why;
        }
        return false;
    }
    info->flags_written = properties.flags != kFlagsSentinel;
    info->flags = info->flags_written ? properties.flags : 0;
    return true;
}

// ---------------------------------------------------------------------------
// Instance

std::unique_ptr<Instance> Instance::Create(std::shared_ptr<Library> library, const HostConfig& config,
                                           std::string* error) {
    // The clock starts at the configured value, and event times are absolute on that same clock.
    // The caller still has to call Open before running blocks.
    std::unique_ptr<Instance> instance(new Instance());
    instance->m_library = library;
    instance->m_config = config;
    instance->m_clock = config.start_clock;
    zq::HostCallback callback = config.null_callback ? nullptr : &HostCallbackEntry;
    if (library->version() == 1) {
        instance->m_record = library->main_entry()(callback);
    } else {
        instance->m_record = library->make_module()(0, 1, callback, config.host_data);
    }
    if (instance->m_record == nullptr) {
        if (error != nullptr) {
            *error = library->path() + ": the module created no instance";
        }
        return nullptr;
    }
    // The module's own record is the key of the table, so registration has to follow creation.
    if (!Register(instance->m_record, instance.get())) {
        if (error != nullptr) {
            *error = "too many instances";
        }
        // The module has already made its instance, so it is told to close. This also clears
        // m_record, which keeps the destructor from closing it a second time.
        instance->Close();
        return nullptr;
    }
    if (library->version() == 2) {
        instance->m_process = instance->record_v2()->process;
    }
    return instance;
}

// Closes only what is still open; a null m_record marks an instance that was not created or is
// already closed.
Instance::~Instance() {
    if (m_record != nullptr) {
        Close();
    }
}

// Answers 0 once the instance is closed, so later calls do not reach a record the module may have
// freed.
intptr_t Instance::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    if (m_record == nullptr) {
        return 0;
    }
    if (version() == 1) {
        return record_v1()->dispatcher(record_v1(), opcode, index, value, ptr, opt);
    }
    return record_v2()->dispatcher(record_v2(), opcode, index, value, ptr, opt);
}

// The order matters: sample rate and block size, then the descriptions, then buffers and
// variables, and kOpen last, so the module opens with its pins already in place.
void Instance::Open() {
    if (m_config.send_rate_and_block) {
        Dispatch(zq::kSetSampleRate, 0, 0, nullptr, m_config.sample_rate);
        Dispatch(zq::kSetBlockSize, 0, m_config.block_size);
    }
    // This instance's descriptions: their variables are its own members.
    std::vector<PinInfo> pins;
    if (version() == 1) {
        QueryPins(record_v1(), record_v1()->dispatcher, &pins);
    } else {
        QueryPins(record_v2(), record_v2()->dispatcher, &pins);
    }
    // Pin numbers are positions among processing pins: revision 2210 makes
    // none for a description of the user-interface side only.
    std::vector<int32_t> block_of(pins.size(), -1);
    // With three descriptions of which the second makes no processing pin, block_of starts as 0,
    // -1, 1. The loop further down then gives the second one block 2, behind the numbered pins.
    int32_t numbered = 0;
    for (size_t d = 0; d < pins.size(); ++d) {
        if (zq::MakesProcessingPin(m_library->revision(), pins[d].flags)) {
            block_of[d] = numbered++;
        }
    }
    // The configuration may claim more or fewer pins than are described. Extra pins get blocks
    // with empty descriptions. With fewer, each numbered pin still has its block, but
    // kQueryPinBuffer answers 0 for those past m_held.
    m_held = m_config.pin_count < 0 ? numbered : m_config.pin_count;
    int32_t blocks = std::max(numbered, m_held);
    m_pin_infos.assign(static_cast<size_t>(blocks), PinInfo());
    for (size_t d = 0; d < pins.size(); ++d) {
        if (block_of[d] >= 0) {
            m_pin_infos[static_cast<size_t>(block_of[d])] = pins[d];
        } else {
            block_of[d] = blocks++;  // a block of its own, past the numbered pins
        }
    }
    // Each block sits between two guard zones of the guard pattern.
    m_guard = std::max(m_config.guard_samples, 0);
    // With 4 guard samples and a max_block of 64, each vector holds 72 floats: 0 to 3 and 68 to 71
    // carry the pattern, and 4 to 67 are the zeroed usable samples.
    const size_t usable = static_cast<size_t>(std::max(m_config.max_block, 1));
    float guard_value;
    std::memcpy(&guard_value, &kGuardPattern, sizeof guard_value);
    std::vector<float> guarded(usable + 2 * static_cast<size_t>(m_guard), guard_value);
    std::fill(guarded.begin() + m_guard, guarded.begin() + m_guard + static_cast<std::ptrdiff_t>(usable), 0.0f);
    // The modules' variables receive raw pointers into these vectors below, so m_blocks must not
    // be resized or reassigned while the instance is in use.
    m_blocks.assign(static_cast<size_t>(blocks), guarded);

    // Every described pin's variable gets its block, or in version 2 its
    // Enum default, before Open: modules may read them before any event.
    for (size_t d = 0; d < pins.size(); ++d) {
        const PinInfo& pin = pins[d];
        float* block = m_blocks[static_cast<size_t>(block_of[d])].data() + m_guard;
        if (pin.datatype == zq::kAudio) {
            if (pin.direction == zq::kIn && pin.has_default) {
                // The whole usable block holds the default, so an input that nobody writes to
                // reads as that constant in every block.
                std::fill(block, block + usable, AudioDefault(pin));
            }
            if (pin.variable != nullptr) {
                *static_cast<float**>(pin.variable) = block;
            }
        } else if (pin.datatype == zq::kEnum && version() == 2 && pin.variable != nullptr) {
            *static_cast<int16_t*>(pin.variable) = static_cast<int16_t>(EnumDefault(pin));
        }
    }
    // AddEvent does not allocate while the queue stays within this reserve.
    m_events.reserve(static_cast<size_t>(std::max(m_config.reserved_events, 0)));
    Dispatch(zq::kOpen);
    if (version() == 2 && m_record != nullptr) {
        // Fetched again because the module may have switched its process routine while opening.
        // The pointer is then current, so a change noted meanwhile needs no further action.
        m_process = record_v2()->process;
        m_routine_changed = false;
    }
}

// The module is told first, while its record is still registered, so requests it makes while
// closing are answered. Afterwards the record is only compared as an address, not read, since the
// module may have freed it. A second call does nothing and returns 0.
intptr_t Instance::Close() {
    if (m_record == nullptr) {
        return 0;
    }
    void* record = m_record;
    const intptr_t answer = Dispatch(zq::kClose);
    Unregister(record);
    m_record = nullptr;
    return answer;
}

// Points at the first usable sample, past the leading guard zone. An index outside the blocks
// gives null.
float* Instance::Block(int32_t pin) {
    if (pin < 0 || pin >= pin_blocks()) {
        return nullptr;
    }
    return m_blocks[static_cast<size_t>(pin)].data() + m_guard;
}

namespace {

// Checks one guard zone sample by sample; `step` walks outwards from the block's edge.
bool GuardZoneFault(const float* edge, int32_t step, int32_t samples, GuardFault* fault) {
    bool damaged = false;
    for (int32_t k = 0; k < samples; ++k) {
        uint32_t bits;
        // Compared as bits, since a float comparison could not tell every pattern apart: a NaN
        // does not equal itself, and 0 equals -0.
        std::memcpy(&bits, edge + step * k, sizeof bits);
        if (bits != kGuardPattern) {
            if (!damaged) {
                // The distance of the first changed sample from the block's edge, 0 being the one
                // right next to it. The scan goes on after it to count the other changed samples.
                fault->offset = k;
                fault->bits = bits;
                damaged = true;
            }
            ++fault->changed;
        }
    }
    return damaged;
}

}  // namespace

// Gives up to two faults per block, one for each side. The trailing zone is walked forwards from
// its first sample and the leading zone backwards from its last, so offsets grow away from the
// block on both sides. Without guard samples the list is empty.
std::vector<GuardFault> Instance::CheckGuards() const {
    std::vector<GuardFault> faults;
    for (size_t pin = 0; pin < m_blocks.size(); ++pin) {
        const float* begin = m_blocks[pin].data() + m_guard;
        const float* end = m_blocks[pin].data() + m_blocks[pin].size() - static_cast<size_t>(m_guard);
        for (int side = 0; side < 2; ++side) {
            GuardFault fault;
            fault.pin = static_cast<int32_t>(pin);
            fault.after = side == 1;
            if (fault.after ? GuardZoneFault(end, 1, m_guard, &fault) : GuardZoneFault(begin - 1, -1, m_guard, &fault)) {
                faults.push_back(fault);
            }
        }
    }
    return faults;
}

// The quick form of CheckGuards: it stops at the first changed sample and builds no list. Here
// begin is the outer end of the leading zone, so k runs through both zones in memory order.
bool Instance::GuardsIntact() const {
    for (const std::vector<float>& block : m_blocks) {
        const float* begin = block.data();
        const float* end = block.data() + block.size() - static_cast<size_t>(m_guard);
        for (int32_t k = 0; k < m_guard; ++k) {
            uint32_t before;
            uint32_t after;
            std::memcpy(&before, begin + k, sizeof before);
            std::memcpy(&after, end + k, sizeof after);
            if (before != kGuardPattern || after != kGuardPattern) {
                return false;
            }
        }
    }
    return true;
}

// Rewrites both zones and leaves the usable samples alone, so that the next check reports only
// damage done since.
void Instance::RestoreGuards() {
    float guard_value;
    std::memcpy(&guard_value, &kGuardPattern, sizeof guard_value);
    for (std::vector<float>& block : m_blocks) {
        std::fill(block.begin(), block.begin() + m_guard, guard_value);
        std::fill(block.end() - m_guard, block.end(), guard_value);
    }
}

// Writes in the width of the pin's data type: an Enum is narrowed to 16 bits and a Bool becomes 0
// or 1. Audio pins are left out, because their variable holds a buffer pointer and not a value.
void Instance::SetVariable(int32_t pin, int32_t value) {
    if (pin < 0 || static_cast<size_t>(pin) >= m_pin_infos.size()) {
        return;
    }
    const PinInfo& info = m_pin_infos[static_cast<size_t>(pin)];
    if (info.variable == nullptr) {
        return;
    }
    switch (info.datatype) {
    case zq::kEnum:
        *static_cast<int16_t*>(info.variable) = static_cast<int16_t>(value);
        break;
    case zq::kBool:
        *static_cast<uint8_t*>(info.variable) = value != 0 ? 1 : 0;
        break;
    case zq::kInt:
        *static_cast<int32_t*>(info.variable) = value;
        break;
    default:
        break;
    }
}

// Points an audio pin at the caller's samples, which must stay alive until the pin is pointed
// elsewhere; null puts the pin back on its own block. The guard checks and kQueryPinBuffer keep
// referring to that own block.
bool Instance::SetPinBuffer(int32_t pin, float* samples) {
    const PinInfo* info = Pin(pin);
    if (info == nullptr || info->datatype != zq::kAudio || info->variable == nullptr) {
        return false;
    }
    *static_cast<float**>(info->variable) = samples != nullptr ? samples : Block(pin);
    return true;
}

// The queue stays sorted by time, as the block runners look only at its front for due events.
// upper_bound inserts behind events of the same time, so those are delivered in the order they
// were added.
void Instance::AddEvent(const HostEvent& event) {
    auto at = std::upper_bound(m_events.begin(), m_events.end(), event,
                               [](const HostEvent& a, const HostEvent& b) { return zq::ClockBefore(a.time, b.time); });
    m_events.insert(at, event);
}

void Instance::PinUpdate(uint32_t time, int32_t pin, int32_t status, int32_t value) {
    HostEvent event;
    event.time = time;
    event.type = zq::kPinUpdate;
    event.data1 = status;
    event.data2 = value;
    event.target = pin;
    // In version 2 the host stores the value in the pin's variable itself when the event is
    // delivered; in version 1 the event only carries it to the module.
    event.write_value = version() == 2;
    AddEvent(event);
}

namespace {

zq::ZqEvent ToZqEvent(const HostEvent& event) {
    zq::ZqEvent e;
    e.time_stamp = event.time;
    e.event_type = event.type;
    e.data1 = event.data1;
    e.data2 = event.data2;
    e.target = event.target;
    return e;
}

}  // namespace

// Wraps the calls made while a block runs. The offset is noted before the body, so requests made
// from inside it are dated to that sample. The observer gets positions in the whole buffer, hence
// the added m_buffer_offset.
template <class Call>
void Instance::Observed(ModuleCall call, int32_t offset, int32_t n, const Call& body) {
    m_current_offset = offset;
    if (m_observer != nullptr) {
        m_observer->BeforeCall(call, m_buffer_offset + offset, n);
    }
    body();
    if (m_observer != nullptr) {
        m_observer->AfterCall(call, m_buffer_offset + offset, n);
    }
}

void Instance::CallProcess(int32_t offset, int32_t n) {
    // A change announced through kProcessRoutineChanged takes effect here, so a routine switched
    // by an event already runs the stretch that follows it in the same block.
    if (m_routine_changed) {
        m_process = record_v2()->process;
        m_routine_changed = false;
    }
    Observed(ModuleCall::kProcess, offset, n, [&] { m_process(record_v2()->instance, m_buffer_offset + offset, n); });
}

void Instance::DeliverEvent(const HostEvent& event, int32_t offset) {
    // The variable is written before the event entry is called, so the module finds the new value
    // there while it handles the event.
    if (event.type == zq::kPinUpdate && event.write_value) {
        SetVariable(static_cast<int32_t>(event.target), event.data2);
    }
    zq::ZqEvent e = ToZqEvent(event);
    Observed(ModuleCall::kEvent, offset, 0, [&] { record_v2()->event_entry(record_v2()->instance, &e); });
}

bool Instance::RunBlock(int32_t n) { return RunBlockAt(0, n); }

bool Instance::RunBlockAt(int32_t buffer_offset, int32_t n) {
    if (m_record == nullptr) {
        return false;
    }
    // A shifted block must end within the buffers: with a max_block of 64 and offset 48, 16
    // samples are accepted and 17 return false. The sum is taken in 64 bits so that it cannot
    // overflow.
    if (buffer_offset != 0 &&
        (buffer_offset < 0 || static_cast<int64_t>(buffer_offset) + std::max(n, 0) > m_config.max_block)) {
        return false;
    }
    m_buffer_offset = buffer_offset;
    ++m_block_index;
    // The block covers the times from m_clock up to but not including end. With the clock at 100
    // and 64 samples, an event at 163 belongs to this block and one at 164 to the next. A negative
    // n takes no time.
    const uint32_t end = m_clock + static_cast<uint32_t>(n > 0 ? n : 0);
    if (m_asleep) {
        const bool event_due = !m_events.empty() && zq::ClockBefore(m_events.front().time, end);
        // Still asleep: the module is not called, but the clock moves on so that later events keep
        // their right places.
        if (!event_due && !m_wake_requested) {
            ++m_skipped_blocks;
            m_clock = end;
            return false;
        }
        m_asleep = false;
        // Set before the resume call, so that requests the module makes while waking are recorded
        // with this block's number.
        m_in_block = true;
        Observed(ModuleCall::kResume, 0, 0, [&] { Dispatch(zq::kResume); });
    }
    // Cleared even if the instance was awake, so an old wake request cannot undo a later sleep.
    // One made while the block runs is kept for the next.
    m_wake_requested = false;
    m_in_block = true;
    if (version() == 1) {
        RunBlockV1(end, n);
    } else {
        RunBlockV2(end, n);
    }
    m_in_block = false;
    m_current_offset = -1;
    // Moved on only after the block, because event offsets and the answers to kReadSampleClock are
    // worked out from the block's start.
    m_clock = end;
    return true;
}

// The due events go into the instance's queue, then the whole block runs in
// one process call: the instance cuts it at the events itself.
void Instance::RunBlockV1(uint32_t end, int32_t n) {
    size_t due = 0;
    while (due < m_events.size() && zq::ClockBefore(m_events[due].time, end)) {
        // A local copy, valid only during the call; its time stamp stays absolute, and late events
        // are passed on unchanged too.
        zq::ZqEvent e = ToZqEvent(m_events[due]);
        Observed(ModuleCall::kAddEvent, 0, 0, [&] { Dispatch(zq::kAddEvent, 0, 0, &e); });
        ++due;
    }
    m_events.erase(m_events.begin(), m_events.begin() + static_cast<std::ptrdiff_t>(due));
    Observed(ModuleCall::kProcess, 0, n,
             [&] { m_last_process_answer = record_v1()->process(record_v1(), m_buffer_offset, n); });
}

// The host cuts the block at the due events: one process call per stretch
// between them, each event delivered at its time (a late one at the start).
void Instance::RunBlockV2(uint32_t end, int32_t n) {
    // An empty block still makes one process call, with n as given. Queued events are left for a
    // later block.
    if (n <= 0) {
        CallProcess(0, n);
        return;
    }
    // With the clock at 1000, 64 samples and events at 1016, 1016 and 1040, the calls are
    // process(0, 16), two events, process(16, 24), one event, process(40, 24). No empty stretch is
    // processed between events of the same time.
    int32_t position = 0;
    while (!m_events.empty() && zq::ClockBefore(m_events.front().time, end)) {
        // Copied out and removed before delivery, so a change to the queue during the call cannot
        // invalidate it.
        const HostEvent event = m_events.front();
        m_events.erase(m_events.begin());
        // The unsigned difference stays right when the clock wraps: from 0xFFFFFFF0 to 0x10 it is
        // 32.
        const int32_t offset = zq::ClockBefore(event.time, m_clock) ? 0 : static_cast<int32_t>(event.time - m_clock);
        if (offset > position) {
            CallProcess(position, offset - position);
            position = offset;
        }
        DeliverEvent(event, position);
    }
    if (position < n) {
        CallProcess(position, n - position);
    }
}

// Returns copies in the order the requests were made; the list stays empty when the configuration
// does not record requests.
std::vector<HostRequest> Instance::RequestsWith(int32_t opcode) const {
    std::vector<HostRequest> found;
    for (const HostRequest& request : m_requests) {
        if (request.opcode == opcode) {
            found.push_back(request);
        }
    }
    return found;
}

intptr_t Instance::OnHostRequest(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    // The time of the call that is running: with the clock at 1000 and an event being handled at
    // offset 16 this is 1016. Outside a block the offset is ignored.
    const uint32_t now = m_clock + static_cast<uint32_t>(m_in_block && m_current_offset > 0 ? m_current_offset : 0);
    if (m_config.record_requests) {
        HostRequest request;
        request.opcode = opcode;
        request.index = index;
        request.value = value;
        request.ptr = reinterpret_cast<intptr_t>(ptr);
        request.opt = opt;
        request.block = m_in_block ? m_block_index : -1;
        request.sample = m_in_block ? m_current_offset : -1;
        request.clock = now;
        m_requests.push_back(request);
    }
    switch (opcode) {
    case zq::kIsInputConnected:
        if (index >= 0 && static_cast<size_t>(index) < m_config.connected.size()) {
            return m_config.connected[static_cast<size_t>(index)] ? 1 : 0;
        }
        // Pins the configuration says nothing about count as connected.
        return 1;
    case zq::kReadSampleClock:
        return static_cast<intptr_t>(now);
    case zq::kQueryPinBuffer:
        // Only the held pins are answered; blocks for descriptions without a processing pin lie
        // past them and stay hidden.
        if (index >= 0 && index < m_held) {
            return reinterpret_cast<intptr_t>(Block(index));
        }
        return 0;
    case zq::kRequestSleep:
        // Each request is counted, but the instance sleeps only if the configuration honours it.
        // The flag is read at the start of the next block, so the current one still runs to its
        // end.
        ++m_sleep_requests;
        if (m_config.honour_sleep) {
            m_asleep = true;
        }
        return 0;
    case zq::kQueryHostText:
        if (ptr != nullptr) {
            // One byte is kept for the terminating zero, so a longer text is cut. The module's
            // buffer must have room for the cut text and that zero.
            const size_t n = std::min(m_config.host_text.size(), static_cast<size_t>(zq::kHostTextSize - 1));
            std::memcpy(ptr, m_config.host_text.data(), n);
            static_cast<char*>(ptr)[n] = '\0';
        }
        return 0;
    case zq::kQueryPinCount:
        // The configured answer replaces only what the module is told; the blocks and m_held stay
        // as Open set them.
        return m_config.pin_count_answer.has_value() ? *m_config.pin_count_answer : m_held;
    case zq::kProcessRoutineChanged:
        // Only noted here; CallProcess fetches the new entry from the record before its next call.
        m_routine_changed = true;
        return 0;
    default:
        return 0;
    }
}

}  // namespace zq::host
