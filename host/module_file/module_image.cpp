#include "module_image.h"

#include <cstdio>
#include <fstream>
#include <vector>

namespace zq::host {

namespace {

bool IsPe(ImageFormat format) { return format == ImageFormat::kPe32 || format == ImageFormat::kPe32Plus; }

// What a library of this format and machine is, in the words of the message.
std::string Kind(ImageFormat format, uint32_t machine) {
    if (IsPe(format)) {
        return machine == kPeMachineI386    ? "an i686 Windows DLL"
               : machine == kPeMachineAmd64 ? "an x86-64 Windows DLL"
                                            : "a Windows DLL";
    }
    if (format == ImageFormat::kElf32 && machine == kElfMachine386) {
        return "an i386 Linux library";
    }
    if (format == ImageFormat::kElf64 && machine == kElfMachineX86_64) {
        return "an x86-64 Linux library";
    }
    return format == ImageFormat::kElf32 ? "a 32-bit ELF library" : "a 64-bit ELF library";
}

std::string ThisBuildLoads() {
#if defined(_WIN32)
    return sizeof(void*) == 8 ? "x86-64 Windows DLLs" : "i686 Windows DLLs";
#else
    return sizeof(void*) == 8 ? "x86-64 Linux libraries" : "i386 Linux libraries";
#endif
}

// Which build or program loads a library of that kind.
std::string Hint(ImageFormat format, uint32_t machine) {
    const bool ours = IsPe(format) ? machine == kPeMachineI386 || machine == kPeMachineAmd64
                                   : (format == ImageFormat::kElf32 && machine == kElfMachine386) ||
                                         (format == ImageFormat::kElf64 && machine == kElfMachineX86_64);
    if (!ours) {
        char text[64];
        std::snprintf(text, sizeof text, "it is built for machine %u, which no build of ours loads",
                      static_cast<unsigned>(machine));
        return text;
    }
    if (IsPe(format)) {
        return "a Windows DLL needs the host application (or the win32 build's tests under wine)";
    }
    return format == ImageFormat::kElf32 ? "load it with the i386 build (build/i386/host/zqhost/zqhost)"
                                         : "load it with the x86-64 build (build/native/host/zqhost/zqhost)";
}

}  // namespace

ImageFormat ThisBuildFormat() {
#if defined(_WIN32)
    return sizeof(void*) == 8 ? ImageFormat::kPe32Plus : ImageFormat::kPe32;
#else
    return sizeof(void*) == 8 ? ImageFormat::kElf64 : ImageFormat::kElf32;
#endif
}

uint32_t ThisBuildMachine() {
#if defined(_WIN32)
    return sizeof(void*) == 8 ? kPeMachineAmd64 : kPeMachineI386;
#else
    return sizeof(void*) == 8 ? kElfMachineX86_64 : kElfMachine386;
#endif
}

bool CheckLoadableImage(const BinaryImage& image, std::string* error) {
    std::string why;
    if (image.format != ThisBuildFormat() || image.machine != ThisBuildMachine()) {
        why = "it is " + Kind(image.format, image.machine) + ", and this build loads " + ThisBuildLoads() + ": " +
              Hint(image.format, image.machine);
    } else if (!image.shared_library) {
        why = "it is no shared library (an executable or an object file)";
    } else if (image.segments.empty()) {
        why = "it has nothing for the loader to map";
    }
    if (!why.empty() && error != nullptr) {
        *error = why;
    }
    return why.empty();
}

bool CheckModuleFile(const std::string& path, std::string* error) {
    // The first bytes tell a library from anything else without reading a
    // large file that is none.
    char magic[4] = {};
    {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            if (error != nullptr) {
                *error = "cannot open " + path;
            }
            return false;
        }
        file.read(magic, sizeof magic);
    }
    const bool elf = magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
    const bool pe = magic[0] == 'M' && magic[1] == 'Z';
    if (!elf && !pe) {
        if (error != nullptr) {
            *error = path + " is no library (neither an ELF nor a PE file)";
        }
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(path, &bytes, error)) {
        return false;
    }
    BinaryImage image;
    std::string why;
    if (!ParseBinaryImage(bytes.data(), bytes.size(), &image, &why)) {
        if (error != nullptr) {
            *error = path + " is damaged or cut short: " + why + " (the file has " + std::to_string(bytes.size()) +
                     " bytes)";
        }
        return false;
    }
    if (!CheckLoadableImage(image, &why)) {
        if (error != nullptr) {
            *error = path + ": " + why;
        }
        return false;
    }
    return true;
}

}  // namespace zq::host
