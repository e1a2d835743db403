// Whether a module's declarations (pin_declarations.h) fit its own pin
// table. The data file is written by hand beside the pin table; what it
// says must name real pins and choices and hold values the pins take, or
// zqhost and the LV2 bundle would tell a musician things the module does
// not do. zqhost warns of each problem; the LV2 bundles' generator refuses
// a module with any, so a build never ships one.
#ifndef ZQ_HOST_DECLARATION_CHECKS_H
#define ZQ_HOST_DECLARATION_CHECKS_H

#include <string>
#include <vector>

#include "pin_declarations.h"
#include "pin_texts.h"

namespace zq::host {

// What in `declarations` does not fit `pins`, one line each naming the
// entry: a pin, choice or group that does not exist; a unit or a toggle on
// a pin that is no control; a display unit without a range, or whose range
// leaves the pin's own at kReferenceRate, or that does not show the
// default; a unit per second on a pin whose default depends on the rate; a
// toggle whose default is neither end; a hidden value that does not parse
// or leaves the range; a group that is not one pair (stereo) or one
// channel (mono) of signal inputs or of Audio outputs; a preset value that
// does not parse, leaves the range, sets an output or a hidden pin, or is
// not in the pin's display unit (a host could not show it exactly).
std::vector<std::string> CheckDeclarations(const ModuleDeclarations& declarations, const std::vector<PinInfo>& pins);

}  // namespace zq::host

#endif
