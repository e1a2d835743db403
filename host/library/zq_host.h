// The host library: loads a deliverable, tells its interface version from its
// exports, reads its properties and pins, and drives instances the way the
// host application does. It is the test driver of every module and the core
// of the zqhost tool.
//
// Threads: a Library may be shared; each Instance is driven from one thread
// at a time (the thread that calls its methods is the "processing thread").
#ifndef ZQ_HOST_ZQ_HOST_H
#define ZQ_HOST_ZQ_HOST_H

#include "instance.h"     // Instance: driving one instance of a module
#include "library.h"      // Library: loading a module and reading its description
#include "pin_texts.h"    // Enum choices, Audio defaults and ranges

#endif
