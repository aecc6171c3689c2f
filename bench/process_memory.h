#pragma once
// The benchmarks' look at their own memory: resident size now and the peak so far, in KiB.
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace kelvane::bench {

inline long ResidentKiB() {
    long pages = 0;
    long resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

inline long PeakKiB() {
    rusage usage{};
    return ::getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss : 0;
}

}  // namespace kelvane::bench
