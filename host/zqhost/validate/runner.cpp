/*
 * Runs a check body in a child process and turns whatever end the child comes to into one
 * CheckResult. In the child, the body's result or its exception is encoded and sent over the data
 * channel. In the parent, the bytes are decoded and then weighed against how the child ended. The
 * decoded outcome is used only if the child exited with status 0 and the message was complete.
 * Encode and Decode have to agree on the order of the fields.
 */
#include "runner.h"

#include <cstdint>
#include <cstdio>
#include <exception>

#include "child_process.h"
#include "wire.h"

namespace zqhost {
namespace validate {

namespace {

// The result travels as: outcome, summary, the number of notes, each note.
std::string Encode(const CheckResult& result) {
    std::string wire;
    PutNumber(&wire, static_cast<uint32_t>(result.outcome));
    PutText(&wire, result.summary);
    PutNumber(&wire, static_cast<uint32_t>(result.notes.size()));
    for (const std::string& note : result.notes) {
        PutText(&wire, note);
    }
    return wire;
}

// On false, `result` may already be partly filled, so callers must go by the return value. Bytes
// left over after the last note also make the message invalid.
bool Decode(const std::string& wire, CheckResult* result) {
    WireReader reader(wire);
    uint32_t outcome = 0;
    uint32_t notes = 0;
    // The number is checked before it is cast, so no value above kSkipped becomes an Outcome. An
    // outcome added after kSkipped would be refused here until this bound is moved.
    if (!reader.Number(&outcome) || outcome > static_cast<uint32_t>(Outcome::kSkipped) ||
        !reader.Text(&result->summary) || !reader.Number(&notes)) {
        return false;
    }
    result->outcome = static_cast<Outcome>(outcome);
    result->notes.clear();
    for (uint32_t i = 0; i < notes; ++i) {
        std::string note;
        if (!reader.Text(&note)) {
            return false;
        }
        result->notes.push_back(note);
    }
    return reader.AtEnd();
}

// The line in which a sanitizer names the error it stopped the child for.
std::string SanitizerReport(const std::vector<std::string>& lines) {
    const size_t kLongest = 160;
    for (const std::string& line : lines) {
        size_t at = line.find("runtime error: ");
        if (at == std::string::npos) {
            at = line.find("Sanitizer: ");
            if (at != std::string::npos) {
                // "Sanitizer: " matches in the middle of a word, so the start is moved back to
                // just after the preceding space. "==7==ERROR: AddressSanitizer:
                // heap-use-after-free" gives "AddressSanitizer: heap-use-after-free".
                at = line.rfind(' ', at) == std::string::npos ? 0 : line.rfind(' ', at) + 1;
            }
        }
        if (at != std::string::npos) {
            return line.substr(at, kLongest);
        }
    }
    return std::string();
}

}  // namespace

IsolatedRun RunIsolated(const std::function<CheckResult()>& body, double time_limit_seconds) {
    const ChildRun child = RunInChild(
        [&](int data_fd) {
            CheckResult result;
            try {
                result = body();
            } catch (const std::exception& e) {
                // An exception becomes an ordinary failed result that is still sent, so the child
                // ends with status 0 and the parent sees the message. Status 1 from this function
                // means that sending failed.
                result.outcome = Outcome::kFailed;
                result.summary = std::string("setup failed: ") + e.what();
            } catch (...) {
                result.outcome = Outcome::kFailed;
                result.summary = "setup failed: unknown exception";
            }
            return SendToParent(data_fd, Encode(result)) ? 0 : 1;
        },
        time_limit_seconds);

    IsolatedRun run;
    run.seconds = child.seconds;
    run.output = child.output;
    if (child.output_cut) {
        run.output.push_back("... (more output cut)");
    }
    char limit[32];
    std::snprintf(limit, sizeof limit, "%.0f", time_limit_seconds);
    CheckResult decoded;
    // Decoded before the switch because two of the ends need it. It may fail, as when the child
    // died before sending.
    const bool have_result = Decode(child.data, &decoded);
    switch (child.end) {
    case ChildRun::End::kNotStarted:
        run.result = {Outcome::kFailed, child.error, {}};
        break;
    case ChildRun::End::kTimedOut:
        run.result.outcome = Outcome::kFailed;
        run.result.summary = std::string("timed out after ") + limit + " s (killed)";
        // The child can have sent a full result and then hung, for instance while shutting down.
        // The run still fails, but the notes are kept.
        if (have_result) {
            run.result.notes = decoded.notes;
        }
        break;
    case ChildRun::End::kSignaled:
        run.result.outcome = Outcome::kFailed;
        run.result.summary = "crashed: " + SignalName(child.signal_number);
        break;
    case ChildRun::End::kExited:
        // A nonzero status outranks a decoded result, so a sanitizer that ends the child after the
        // result was sent still fails the check.
        if (child.exit_status != 0) {
            run.result.outcome = Outcome::kFailed;
            run.result.summary = "exited with status " + std::to_string(child.exit_status) + " without a result";
            const std::string report = SanitizerReport(run.output);
            if (!report.empty()) {
                run.result.summary = "stopped by a sanitizer: " + report;
            }
        } else if (!have_result) {
            run.result.outcome = Outcome::kFailed;
            run.result.summary = "ended without a result";
        } else {
            run.result = decoded;
        }
        break;
    }
    return run;
}

}  // namespace validate
}  // namespace zqhost
