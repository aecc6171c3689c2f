#pragma once
// What sysfs (/sys) says of the disks below the drives: the one place that reads it. Nothing here
// throws; a device sysfs does not know is no disk of either kind.
#include <cstdint>
#include <string>

namespace kelvane::platform {

// True when the device is a spinning disk, or a partition or volume on one: its queue says
// rotational and it is not a virtual machine's disk (those say rotational whatever lies behind).
// A spinning disk serves few reads at once well; others take many.
bool OnSpinningDisk(std::uint64_t device);

// True when the device node (a mount source such as "/dev/sdb1") is on a removable disk: sysfs
// says so of the disk, or the disk hangs on USB.
bool IsRemovableDisk(const std::string& deviceNode);

}  // namespace kelvane::platform
