// How many cores' worth of processor time a Linux control group grants this
// process: the quota that Slurm's cgroup plugins, container runtimes
// (docker --cpus) and systemd (CPUQuota=) set, which the affinity mask does
// not show. A process held to 2 cores' time on a 64-core machine that starts
// 64 threads gets each of them throttled for most of every period.
#ifndef TESSIVAR_ENGINE_SCHEDULERS_CGROUP_QUOTA_H
#define TESSIVAR_ENGINE_SCHEDULERS_CGROUP_QUOTA_H

#include <cstdint>
#include <string>

namespace tv {

// The tightest quota of this process's cgroup and of every cgroup above it,
// in cores, rounded up (1.5 cores' time gives 2): cgroup v2's `cpu.max`
// ("QUOTA PERIOD", or "max"), v1's `cpu.cfs_quota_us` over
// `cpu.cfs_period_us` (-1 for none), both where a machine mounts both. The
// groups and their mounts are read from `root`/proc/self/cgroup and
// `root`/proc/self/mountinfo, the files below `root` ("/" for the running
// system; tests give a folder laid out like one). 0 where no quota is set
// or nothing can be read.
int32_t CgroupCoreQuota(const std::string &root = "/");

}  // namespace tv

#endif
