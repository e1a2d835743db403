// Version 1 precondition checks. A failed check is a broken host contract; it
// is reported on stderr with the check text and the framework's source name,
// and the caller then carries on in the way that loses and corrupts nothing.
#ifndef ZQ_FRAMEWORK_ZQ_CHECK_H
#define ZQ_FRAMEWORK_ZQ_CHECK_H

namespace zq {

void ReportFailedCheck(const char* check_text);

}  // namespace zq

#endif
