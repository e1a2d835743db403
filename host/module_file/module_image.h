// The check of a module's file before the loader maps it: a file cut short
// or built for another machine would otherwise crash the loader (a read past
// the end of a mapped file is a SIGBUS inside dlopen) or fail with a message
// that does not say what to do.
#ifndef ZQ_HOST_MODULE_IMAGE_H
#define ZQ_HOST_MODULE_IMAGE_H

#include <string>

#include "binary_image.h"

namespace zq::host {

// The image format and machine of the libraries this build loads.
ImageFormat ThisBuildFormat();
uint32_t ThisBuildMachine();

// Checks a parsed image (whose every mapped part lies inside the file, or it
// would not have parsed): a shared library of this build's format and
// machine. False with a one-line reason and a hint naming the build or
// program that loads it.
bool CheckLoadableImage(const BinaryImage& image, std::string* error);

// Reads the file at `path` and checks it as above.
bool CheckModuleFile(const std::string& path, std::string* error);

}  // namespace zq::host

#endif
