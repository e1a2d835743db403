// The bridge's run is real-time safe: under the validator's allocation and
// lock watchers (alloc_counter.h: this executable defines malloc, operator
// new and the pthread locks, and the bridge and the module bind to them)
// every run after the first locks nothing and allocates nothing, through
// control changes, sleep and waking and the bypass switched off and on;
// and, in a child process where every system call but exit is forbidden
// (seccomp), every run after the first completes.
//
// A bundle that claims lv2:hardRTCapable (every one does) must show no
// allocation at all after the first run, on a thread the plays start on.
// Another one's module could allocate by design, and only it may: a module
// with thread-local storage gets each thread's block from the dynamic
// linker at its first use there.
#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dlfcn.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <thread>

#include "alloc_counter.h"
#include "direct_host.h"
#include "manifest.h"
#include "scenarios.h"
#include "zqhost_run.h"

namespace zqtest {
namespace {

using zqhost::validate::CallCounts;

std::string Bundle(const std::string& name) { return std::string(ZQ_LV2_BUNDLES_DIR) + "/" + name + ".lv2"; }

bool ClaimsHardRealTime(const std::string& name) {
    return ReadText(Bundle(name) + "/" + name + ".ttl").find("lv2:hardRTCapable") != std::string::npos;
}

// The module stays mapped while the test describes the callers it counted.
struct KeptLoaded {
    explicit KeptLoaded(const std::string& path) : handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~KeptLoaded() {
        if (handle != nullptr) {
            dlclose(handle);
        }
    }
    void* handle;
};

// Counts every run but the first, which may set up what the module's first
// call needs (a version 1 queue's nodes for every input's start).
class Counting : public RunWatcher {
public:
    void BeforeRun(int64_t run, int64_t) override {
        if (run > 0) {
            zqhost::validate::CountInto(&counts);
        }
    }
    void AfterRun(int64_t, int64_t) override { zqhost::validate::CountInto(nullptr); }
    CallCounts counts;
};

class RealTime : public ::testing::TestWithParam<Scenario> {};

TEST_P(RealTime, runs_allocate_nothing_and_lock_nothing) {
    if (!zqhost::validate::CounterAvailable()) {
        GTEST_SKIP() << zqhost::validate::CounterUnavailableReason();
    }
    const Scenario& s = GetParam();
    std::string error;
    std::unique_ptr<BridgeBinary> binary = BridgeBinary::Load(Bundle(s.module), &error);
    ASSERT_NE(binary, nullptr) << error;
    // The module the bridge loads: the bundle's copy.
    const std::string module =
        Bundle(s.module) + "/" + std::filesystem::path(ModulePath(s.module)).filename().string();
    KeptLoaded kept(module);
    ASSERT_NE(kept.handle, nullptr) << dlerror();
    // On a thread of its own: nothing of this thread is set up before (the
    // dynamic linker gives a thread its thread-local storage at first use).
    Counting counting;
    std::vector<float> output;
    std::thread player([&] { output = PlayThroughBridge(*binary, s, &counting); });
    player.join();
    ASSERT_FALSE(output.empty());
    const CallCounts& counts = counting.counts;
    EXPECT_EQ(counts.locks(), 0) << zqhost::validate::DescribeCounts(counts) << ": "
                                 << zqhost::validate::DescribeCallers(counts);
    const std::string callers = zqhost::validate::DescribeCounts(counts) + ": " +
                                zqhost::validate::DescribeCallers(counts);
    if (ClaimsHardRealTime(s.module)) {
        EXPECT_EQ(counts.allocations() + counts.frees(), 0) << callers;
        return;
    }
    const std::string file = std::filesystem::path(module).filename().string();
    for (int i = 0; i < counts.kept; ++i) {
        const std::string from = zqhost::validate::DescribeCodeAddress(counts.callers[i].from);
        EXPECT_TRUE(from.compare(0, file.size(), file) == 0 || from.compare(0, 3, "ld-") == 0)
            << "the bridge allocates: " << callers;
    }
}

// ---------------------------------------------------------------------------
// No system call: the child that plays the scenario forbids itself every
// system call but exit after the first run; one made kills it with SIGSYS,
// and the handler leaves the call's number for the parent.

struct Shared {
    volatile long syscall_number;
    volatile long run;
};
Shared* g_shared = nullptr;

void OnSigsys(int, siginfo_t* info, void*) {
    g_shared->syscall_number = info->si_syscall;
    syscall(SYS_exit_group, 3);
}

#if defined(__x86_64__)
const uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#else
const uint32_t kAuditArch = AUDIT_ARCH_I386;
#endif

bool ForbidSystemCalls() {
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_exit_group, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

class NoSystemCall : public RunWatcher {
public:
    void BeforeRun(int64_t run, int64_t) override {
        g_shared->run = run;
        if (run == 1 && !ForbidSystemCalls()) {
            _exit(4);
        }
    }
    void AfterRun(int64_t run, int64_t runs) override {
        if (run == runs - 1) {
            syscall(SYS_exit_group, 0);
        }
    }
};

TEST_P(RealTime, runs_make_no_system_call) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's runtime makes system calls of its own";
#endif
    const Scenario& s = GetParam();
    std::string error;
    std::unique_ptr<BridgeBinary> binary = BridgeBinary::Load(Bundle(s.module), &error);
    ASSERT_NE(binary, nullptr) << error;
    g_shared = static_cast<Shared*>(
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(g_shared, MAP_FAILED);
    g_shared->syscall_number = -1;
    g_shared->run = -1;
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_sigaction = &OnSigsys;
        action.sa_flags = SA_SIGINFO;
        sigaction(SIGSYS, &action, nullptr);
        NoSystemCall watcher;
        PlayThroughBridge(*binary, s, &watcher);
        _exit(5);  // the last run ends the child
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == 4) {
        GTEST_SKIP() << "this kernel lets no process forbid itself system calls (seccomp)";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "system call " << g_shared->syscall_number << " in run " << g_shared->run;
    munmap(g_shared, sizeof(Shared));
    g_shared = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, RealTime, ::testing::ValuesIn(ScenariosWithBypass()),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.what; });

TEST(HardRealTime, every_bundle_claims_it) {
    for (const BuiltModule& module : Deliverables()) {
        EXPECT_TRUE(ClaimsHardRealTime(module.name)) << module.name;
    }
}

}  // namespace
}  // namespace zqtest
