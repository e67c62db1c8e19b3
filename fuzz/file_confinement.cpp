#include "file_confinement.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Status that scripts/fuzz reads as "cannot be confined here, skipped".
constexpr int kNoConfinementStatus = 77;

[[noreturn]] void Fail(const char* what, int status = 1) {
    std::fprintf(stderr, "file confinement: %s: %s\n", what, std::strerror(errno));
    std::_Exit(status);
}

// The kernel's structures, declared here because older kernel headers lack
// the later access rights; the kernel takes the short form of the ruleset.
struct RulesetAttr {
    std::uint64_t handledAccessFs;
};
struct __attribute__((packed)) PathBeneathAttr {
    std::uint64_t allowedAccess;
    std::int32_t parentFd;
};
constexpr int kRuleTypePathBeneath = 1;
constexpr unsigned kCreateRulesetVersion = 1U << 0;

constexpr std::uint64_t kExecute = 1ULL << 0;
constexpr std::uint64_t kReadFile = 1ULL << 2;
constexpr std::uint64_t kReadDir = 1ULL << 3;
constexpr std::uint64_t kAbi1All = (1ULL << 13) - 1;  // execute ... make symlink
constexpr std::uint64_t kRefer = 1ULL << 13;          // ABI 2: rename and link across folders
constexpr std::uint64_t kTruncate = 1ULL << 14;       // ABI 3
constexpr std::uint64_t kIoctlDev = 1ULL << 15;       // ABI 5

#ifndef SYS_landlock_create_ruleset
#define SYS_landlock_create_ruleset 444
#define SYS_landlock_add_rule 445
#define SYS_landlock_restrict_self 446
#endif

std::uint64_t HandledAccess(long abi) {
    std::uint64_t handled = kAbi1All;
    if (abi >= 2) handled |= kRefer;
    if (abi >= 3) handled |= kTruncate;
    if (abi >= 5) handled |= kIoctlDev;
    return handled;
}

void AllowBeneath(int ruleset, const char* path, std::uint64_t access) {
    const int fd = ::open(path, O_PATH | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return;  // nothing there to allow
        Fail(path);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) Fail(path);
    // A rule on a file may only name rights that apply to files.
    if (!S_ISDIR(info.st_mode)) access &= kExecute | kReadFile | (1ULL << 1) | kTruncate | kIoctlDev;
    PathBeneathAttr rule{access, fd};
    if (::syscall(SYS_landlock_add_rule, ruleset, kRuleTypePathBeneath, &rule, 0) != 0) Fail(path);
    ::close(fd);
}

void RestrictWithLandlock(const std::string& folder) {
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion);
    if (abi < 1) Fail("Landlock is not available in this kernel", kNoConfinementStatus);
    const std::uint64_t handled = HandledAccess(abi);
    RulesetAttr attr{handled};
    const int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
    if (ruleset < 0) Fail("landlock_create_ruleset");

    AllowBeneath(ruleset, folder.c_str(), handled);
    // Reading only: libraries loaded late, the symbolizer that ASan starts on
    // a crash, the process's own /proc entries and its executable.
    const std::uint64_t readOnly = kExecute | kReadFile | kReadDir;
    AllowBeneath(ruleset, "/usr", readOnly);
    AllowBeneath(ruleset, "/etc/ld.so.cache", readOnly);
    AllowBeneath(ruleset, "/proc/self", kReadFile | kReadDir);
    char exe[PATH_MAX];
    if (::realpath("/proc/self/exe", exe) == nullptr) Fail("/proc/self/exe");
    AllowBeneath(ruleset, exe, readOnly);

    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) Fail("no_new_privs");
    if (::syscall(SYS_landlock_restrict_self, ruleset, 0) != 0) Fail("landlock_restrict_self");
    ::close(ruleset);
}

// File calls outside Landlock's reach, refused with EPERM. Calls through a
// descriptor (fchmod, fsync, ...) stay allowed: a descriptor can only come
// from an open that Landlock allowed.
#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
const std::vector<long> kRefusedCalls = {
    SYS_chmod, SYS_fchmodat, 452 /* fchmodat2 */, SYS_chown, SYS_lchown, SYS_fchown, SYS_fchownat,
    SYS_truncate, SYS_utime, SYS_utimes, SYS_futimesat, SYS_utimensat,
    SYS_setxattr, SYS_lsetxattr, SYS_fsetxattr, SYS_removexattr, SYS_lremovexattr, SYS_fremovexattr,
    463 /* setxattrat */, 466 /* removexattrat */,
    SYS_mknod, SYS_mknodat, SYS_name_to_handle_at, SYS_open_by_handle_at,
    SYS_mount, SYS_umount2, SYS_pivot_root, SYS_chroot, SYS_unshare, SYS_setns,
    428 /* open_tree */, 429 /* move_mount */, 430 /* fsopen */, 431 /* fsconfig */, 432 /* fsmount */,
    433 /* fspick */, 442 /* mount_setattr */,
    SYS_swapon, SYS_swapoff, SYS_acct, SYS_quotactl, SYS_reboot, SYS_kexec_load, SYS_kexec_file_load,
    SYS_init_module, SYS_finit_module, SYS_delete_module,
    // Sockets: the log's copy to syslog and the network are no part of fuzzing.
    SYS_socket,
};
#else
#error "file confinement: the seccomp filter knows the x86-64 system calls only"
#endif

void RefuseUngovernedCalls() {
    std::vector<sock_filter> program;
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    // x32 calls (number with bit 30) would dodge the table below.
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000U, 0, 1));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    for (const long call : kRefusedCalls) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call), 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) != 0) Fail("seccomp filter");
}

}  // namespace

void ConfineFileAccessTo(const std::string& folder) {
    RestrictWithLandlock(folder);
    RefuseUngovernedCalls();
}

std::string FuzzFolderFromEnvironment() {
    const char* named = std::getenv("KOVIXPC_FUZZ_DIR");
    char resolved[PATH_MAX];
    struct stat info {};
    if (named == nullptr || *named == '\0' || ::realpath(named, resolved) == nullptr ||
        ::stat(resolved, &info) != 0 || !S_ISDIR(info.st_mode) || std::strcmp(resolved, "/") == 0) {
        std::fprintf(stderr,
                     "Set KOVIXPC_FUZZ_DIR to a folder of the fuzzer's own (not /); the corpus, the artifacts\n"
                     "and any input file must lie inside it. File access is confined to it.\n");
        std::_Exit(2);
    }
    return resolved;
}
