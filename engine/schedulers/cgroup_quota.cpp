#include "engine/schedulers/cgroup_quota.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

namespace tv {

namespace {

struct Mount {
    std::string point;  // where it is mounted
    std::string root;   // the group shown at the mount point (not "/" inside a container's namespace)
    bool v2 = false;
    std::string controllers;  // v1: the super options, "rw,cpu,cpuacct"
};

bool HasWord(const std::string &list, const std::string &word) {
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ',');)
        if (item == word) return true;
    return false;
}

// Octal escapes (\040 for a space) as mountinfo writes them.
std::string Unescape(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string digits = text.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::vector<Mount> CgroupMounts(const std::string &root) {
    std::vector<Mount> mounts;
    std::ifstream in(root + "/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        // ID PARENT MAJ:MIN ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER
        const size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::stringstream head(line.substr(0, dash)), tail(line.substr(dash + 3));
        std::string id, parent, device, group, point, type, source, super;
        if (!(head >> id >> parent >> device >> group >> point) || !(tail >> type >> source)) continue;
        tail >> super;
        if (type != "cgroup" && type != "cgroup2") continue;
        mounts.push_back({Unescape(point), Unescape(group), type == "cgroup2", super});
    }
    return mounts;
}

std::string FirstLine(const std::string &path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Cores' worth of time one group grants, 0 for no quota.
double QuotaOf(const std::string &folder, bool v2) {
    double quota = 0, period = 0;
    if (v2) {
        std::stringstream in(FirstLine(folder + "/cpu.max"));
        std::string first;
        if (!(in >> first) || first == "max") return 0;
        std::stringstream number(first);
        if (!(number >> quota) || !(in >> period)) return 0;
    } else {
        std::stringstream q(FirstLine(folder + "/cpu.cfs_quota_us")), p(FirstLine(folder + "/cpu.cfs_period_us"));
        if (!(q >> quota) || !(p >> period)) return 0;
    }
    return quota > 0 && period > 0 ? quota / period : 0;
}

// The tightest quota from the group at `relative` below the mount up to the
// mount's own group.
double TightestFrom(const std::string &root, const Mount &mount, std::string relative) {
    double tightest = 0;
    for (;;) {
        const double quota = QuotaOf(root + mount.point + (relative == "/" ? "" : relative), mount.v2);
        if (quota > 0 && (tightest == 0 || quota < tightest)) tightest = quota;
        if (relative == "/" || relative.empty()) return tightest;
        const size_t slash = relative.find_last_of('/');
        relative = slash == 0 ? "/" : relative.substr(0, slash);
    }
}

}  // namespace

int32_t CgroupCoreQuota(const std::string &root) {
    const std::vector<Mount> mounts = CgroupMounts(root);
    std::ifstream in(root + "/proc/self/cgroup");
    double tightest = 0;
    for (std::string line; std::getline(in, line);) {
        // HIERARCHY:CONTROLLERS:PATH; v2's hierarchy is 0 with no controllers.
        const size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        const bool v2 = line.compare(0, first, "0") == 0 && controllers.empty();
        if (!v2 && !HasWord(controllers, "cpu")) continue;
        for (const Mount &mount : mounts) {
            if (mount.v2 != v2 || (!v2 && !HasWord(mount.controllers, "cpu"))) continue;
            // The path is from the hierarchy's top; the mount shows the
            // group at its root, so the process's group is below that.
            std::string relative = path;
            if (mount.root != "/") {
                const bool below = relative.compare(0, mount.root.size(), mount.root) == 0 &&
                                   (relative.size() == mount.root.size() || relative[mount.root.size()] == '/');
                relative = below && relative.size() > mount.root.size() ? relative.substr(mount.root.size()) : "/";
            }
            const double quota = TightestFrom(root, mount, relative);
            if (quota > 0 && (tightest == 0 || quota < tightest)) tightest = quota;
            break;
        }
    }
    if (tightest <= 0) return 0;
    const double cores = std::ceil(tightest - 1e-9);
    return cores < 1 ? 1 : cores > 1e6 ? 1000000 : static_cast<int32_t>(cores);
}

}  // namespace tv
