// The processor-time quota of a control group as a count of cores: read from
// folders laid out as /proc and /sys/fs/cgroup are (cgroup v1, v2, both, a
// container's view), and on Linux from a real group this test makes where
// the machine lets it.
#include "engine/schedulers/cgroup_quota.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/wait.h>
#include <unistd.h>

#include "engine/api/offline_shifter.h"
#endif

#include "tests/unit/store_files.h"

namespace fs = std::filesystem;

namespace {

struct Layout {
    const char *what;
    const char *cgroup;     // proc/self/cgroup
    std::string mountinfo;  // proc/self/mountinfo
    std::vector<std::pair<const char *, const char *>> files;  // below the root: contents
    int32_t cores;
};

const char kV2Mount[] = "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
const char kV1CpuMount[] =
    "31 25 0:27 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid shared:12 - cgroup cgroup rw,cpu,cpuacct\n"
    "32 25 0:28 / /sys/fs/cgroup/memory rw,nosuid shared:13 - cgroup cgroup rw,memory\n";

const std::vector<Layout> &Layouts() {
    static const std::vector<Layout> layouts = {
        {"v2, a quota of 1.5 cores", "0::/system.slice/job.scope\n", kV2Mount,
         {{"sys/fs/cgroup/system.slice/job.scope/cpu.max", "150000 100000\n"},
          {"sys/fs/cgroup/system.slice/cpu.max", "max 100000\n"}},
         2},
        {"v2, the tighter quota is the parent's", "0::/a/b\n", kV2Mount,
         {{"sys/fs/cgroup/a/b/cpu.max", "max 100000\n"}, {"sys/fs/cgroup/a/cpu.max", "300000 100000\n"},
          {"sys/fs/cgroup/cpu.max", "800000 100000\n"}},
         3},
        {"v2, no quota anywhere", "0::/a\n", kV2Mount, {{"sys/fs/cgroup/a/cpu.max", "max 100000\n"}}, 0},
        {"v2, a fifth of a core is one core", "0::/a\n", kV2Mount, {{"sys/fs/cgroup/a/cpu.max", "20000 100000\n"}}, 1},
        {"v1, Slurm's job group", "5:memory:/slurm/uid_0/job_7\n4:cpu,cpuacct:/slurm/uid_0/job_7\n", kV1CpuMount,
         {{"sys/fs/cgroup/cpu,cpuacct/slurm/uid_0/job_7/cpu.cfs_quota_us", "400000\n"},
          {"sys/fs/cgroup/cpu,cpuacct/slurm/uid_0/job_7/cpu.cfs_period_us", "100000\n"},
          {"sys/fs/cgroup/memory/slurm/uid_0/job_7/cpu.cfs_quota_us", "100000\n"},
          {"sys/fs/cgroup/memory/slurm/uid_0/job_7/cpu.cfs_period_us", "100000\n"}},
         4},
        {"v1, -1 is no quota", "4:cpu,cpuacct:/user\n", kV1CpuMount,
         {{"sys/fs/cgroup/cpu,cpuacct/user/cpu.cfs_quota_us", "-1\n"},
          {"sys/fs/cgroup/cpu,cpuacct/user/cpu.cfs_period_us", "100000\n"}},
         0},
        {"v1 in a container: the mount shows the container's own group", "4:cpu,cpuacct:/docker/abc\n",
         "31 25 0:27 /docker/abc /sys/fs/cgroup/cpu,cpuacct ro - cgroup cgroup rw,cpu,cpuacct\n",
         {{"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "250000\n"},
          {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
         3},
        {"both hierarchies: the tighter counts", "4:cpu,cpuacct:/j\n0::/j\n", std::string(kV1CpuMount) + kV2Mount,
         {{"sys/fs/cgroup/cpu,cpuacct/j/cpu.cfs_quota_us", "600000\n"},
          {"sys/fs/cgroup/cpu,cpuacct/j/cpu.cfs_period_us", "100000\n"},
          {"sys/fs/cgroup/j/cpu.max", "200000 100000\n"}},
         2},
        {"a mount point with a space, escaped", "0::/a\n",
         "30 25 0:26 / /sys/fs/my\\040groups rw - cgroup2 cgroup2 rw\n",
         {{"sys/fs/my groups/a/cpu.max", "100000 100000\n"}},
         1},
        {"no cgroup file system mounted", "0::/a\n", "20 1 8:1 / / rw - ext4 /dev/sda1 rw\n",
         {{"sys/fs/cgroup/a/cpu.max", "100000 100000\n"}},
         0},
        {"unreadable numbers", "0::/a\n", kV2Mount, {{"sys/fs/cgroup/a/cpu.max", "lots 100000\n"}}, 0},
    };
    return layouts;
}

void Write(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(CgroupQuota, CoresFromEachLayout) {
    for (const Layout &layout : Layouts()) {
        storetest::TempFolder root;
        Write(root.Path() / "proc/self/cgroup", layout.cgroup);
        Write(root.Path() / "proc/self/mountinfo", layout.mountinfo);
        for (const auto &file : layout.files) Write(root.Path() / file.first, file.second);
        EXPECT_EQ(tv::CgroupCoreQuota(root.Path().string()), layout.cores) << layout.what;
    }
    storetest::TempFolder empty;
    EXPECT_EQ(tv::CgroupCoreQuota(empty.Path().string()), 0) << "nothing to read";
}

#if defined(__linux__)
std::string FirstLine(const fs::path &path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// A child process moves itself into the group (`procs`, its cgroup.procs)
// and reports the cores the engine then counts, or -1 where it could not
// join.
int32_t CoresInGroup(const fs::path &procs) {
    const pid_t child = fork();
    if (child == 0) {
        std::ofstream join(procs);
        join << getpid() << std::flush;
        _exit(join ? tv::UsableCores() : 255);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

// Where this machine mounts a hierarchy that holds the cpu controller, "" if
// none: a v1 cgroup mount with the cpu option, or cgroup2 with cpu among the
// controllers it hands down.
fs::path CpuHierarchy(bool v2) {
    std::ifstream in("/proc/self/mounts");
    for (std::string source, point, type, options, rest; in >> source >> point >> type >> options;) {
        std::getline(in, rest);
        if (!v2 && type == "cgroup" && ("," + options + ",").find(",cpu,") != std::string::npos) return point;
        if (v2 && type == "cgroup2" && (" " + FirstLine(fs::path(point) / "cgroup.controllers") + " ").find(" cpu ") !=
                                           std::string::npos)
            return point;
    }
    return {};
}

// Cores counted in a group this test makes with a quota of 1 core's time and
// of 1.5 cores' (never more than the affinity mask's).
void CheckRealGroup(bool v2) {
    const fs::path hierarchy = CpuHierarchy(v2);
    if (hierarchy.empty())
        GTEST_SKIP() << "no cgroup " << (v2 ? "v2 hierarchy with the cpu controller" : "v1 cpu hierarchy")
                     << " mounted here";
    if (geteuid() != 0) GTEST_SKIP() << "making a cgroup needs root";
    // A v2 group has cpu.max only where its parent hands the controller down.
    if (v2) std::ofstream(hierarchy / "cgroup.subtree_control") << "+cpu" << std::flush;
    const fs::path group = hierarchy / ("tessivar-test-" + std::to_string(getpid()));
    std::error_code error;
    if (!fs::create_directory(group, error))
        GTEST_SKIP() << "cannot make " << group << ": " << error.message();
    const int32_t affinity = tv::UsableCores();
    struct Quota {
        const char *v2, *v1quota;
        int32_t cores;
    };
    for (const Quota &quota : {Quota{"100000 100000", "100000", 1}, Quota{"150000 100000", "150000", 2}}) {
        bool set;
        if (v2) {
            set = bool(std::ofstream(group / "cpu.max") << quota.v2 << std::flush);
        } else {
            set = bool(std::ofstream(group / "cpu.cfs_period_us") << "100000" << std::flush) &&
                  bool(std::ofstream(group / "cpu.cfs_quota_us") << quota.v1quota << std::flush);
        }
        if (!set) {
            fs::remove(group, error);
            GTEST_SKIP() << "cannot set a quota in " << group;
        }
        const int32_t cores = CoresInGroup(group / "cgroup.procs");
        EXPECT_EQ(cores, std::min(quota.cores, affinity)) << "in " << group << " with the quota " << quota.v2;
    }
    // The child is gone, so the group is empty and goes.
    EXPECT_TRUE(fs::remove(group, error)) << group << ": " << error.message();
}

TEST(CgroupQuota, RealGroupV1) { CheckRealGroup(false); }
TEST(CgroupQuota, RealGroupV2) { CheckRealGroup(true); }
#endif

}  // namespace
