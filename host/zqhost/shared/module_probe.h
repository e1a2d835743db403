// A module is checked before the tool trusts it: a child process loads it,
// reads its description (properties and pins) and runs one instance through
// a trial (created, opened, given its start statuses, run for a block,
// closed), with a time limit, and hands the description to the parent as
// data. A module that crashes, hangs or describes itself badly there is
// refused with one line saying where; the tool itself is never at risk.
// The file is read once (held_module.h): the child checks and tries the
// held image, and `render` then loads that same image itself. `info`
// prints what the child read.
#ifndef ZQ_HOST_ZQHOST_MODULE_PROBE_H
#define ZQ_HOST_ZQHOST_MODULE_PROBE_H

#include <cstdint>
#include <memory>
#include <string>

#include "held_module.h"
#include "zq_host.h"

namespace zqhost {

// Seconds the child may take, unless --load-timeout says otherwise.
const double kDefaultLoadTimeout = 10.0;

struct ModuleDescription {
    std::string path;  // as the user gave it
    std::shared_ptr<const HeldModule> image;  // what was checked: load this
    int version = 0;   // 1 or 2
    zq::host::ModuleInfo info;
};

struct ProbeOptions {
    double time_limit_seconds = kDefaultLoadTimeout;
    double sample_rate = 44100.0;  // of the trial run
    int32_t block = 1024;          // the trial block's length
};

// Throws a ToolError (kExitModule) naming the step that failed.
ModuleDescription ProbeModule(const std::string& path, const ProbeOptions& options);

// The file name without its folders, for messages ("reverb.zqm").
std::string FileName(const std::string& path);

}  // namespace zqhost

#endif
