// Failed checks: version 1's checks of the host's contract, and in version 2
// the order inside a module's Open, which the host sees. A failed check is
// reported on stderr with the check text (the condition that should hold)
// and the framework's source name, and the caller then carries on in the way
// that loses and corrupts nothing.
#ifndef ZQ_FRAMEWORK_ZQ_CHECK_H
#define ZQ_FRAMEWORK_ZQ_CHECK_H

namespace zq {

void ReportFailedCheck(const char* check_text);

}  // namespace zq

#endif
