#include "platform/disks.h"

#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/plumbing.h"

namespace kelvane::platform {

namespace {

std::string FirstLineOf(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// A block device folder of sysfs that belongs to a virtual machine's disk: on a paravirtual bus,
// or an emulated disk that names its maker.
bool IsVirtualDisk(const std::string& sysDir) {
    for (const char* bus : {"/virtio", "/xen", "/vmbus", "/VMBUS"})
        if (sysDir.find(bus) != std::string::npos) return true;
    const std::string maker = FirstLineOf(sysDir + "/device/vendor") + " " + FirstLineOf(sysDir + "/device/model");
    for (const char* name : {"QEMU", "VMware", "VBOX", "Virtual", "Msft"})
        if (maker.find(name) != std::string::npos) return true;
    return false;
}

}  // namespace

bool OnSpinningDisk(std::uint64_t device) {
    std::string dir = RealPath("/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device)));
    if (dir.empty()) return false;   // not a block device: a network or memory file system
    // A partition's folder lies in its disk's, which holds the queue.
    if (FirstLineOf(dir + "/queue/rotational").empty()) dir = dir.substr(0, dir.rfind('/'));
    if (FirstLineOf(dir + "/queue/rotational") != "1") return false;
    if (IsVirtualDisk(dir)) return false;
    // A volume (device mapper, RAID) on virtual disks.
    if (DIR* slaves = ::opendir((dir + "/slaves").c_str())) {
        bool virtualBelow = false;
        while (const dirent* e = ::readdir(slaves))
            if (!IsDotEntry(e->d_name) && IsVirtualDisk(RealPath(dir + "/slaves/" + e->d_name))) virtualBelow = true;
        ::closedir(slaves);
        if (virtualBelow) return false;
    }
    return true;
}

bool IsRemovableDisk(const std::string& deviceNode) {
    if (deviceNode.rfind("/dev/", 0) != 0) return false;
    const std::string node = RealPath(deviceNode);
    if (node.empty()) return false;
    std::string sysPath = RealPath("/sys/class/block/" + node.substr(node.rfind('/') + 1));
    if (sysPath.empty()) return false;
    if (sysPath.find("/usb") != std::string::npos) return true;
    // A partition's removable flag lives on its disk, the folder above it.
    struct stat st {};
    if (::stat((sysPath + "/partition").c_str(), &st) == 0) sysPath = sysPath.substr(0, sysPath.rfind('/'));
    return FirstLineOf(sysPath + "/removable") == "1";
}

}  // namespace kelvane::platform
