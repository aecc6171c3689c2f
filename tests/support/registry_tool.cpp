// A command-line driver of the platform registry, for checks run by scripts against a prefix
// (KELVANE_PREFIX). Keys are HKEY_LOCAL_MACHINE's unless they start with "HKCU\".
//   registry_tool get KEY NAME          prints "TYPE DATA" (dword as 0x.., text as is); 1 when missing
//   registry_tool set KEY NAME NUMBER   stores a REG_DWORD (making the key)
//   registry_tool problems              prints the problem of each hive that cannot be read fully; 1 if any
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/registry.h"

using namespace kelvane::platform;

namespace {

HKEY RootOf(std::string& key) {
    if (key.rfind("HKCU\\", 0) == 0) {
        key.erase(0, 5);
        return HKEY_CURRENT_USER;
    }
    if (key.rfind("HKLM\\", 0) == 0) key.erase(0, 5);
    return HKEY_LOCAL_MACHINE;
}

int Get(std::string key, const std::string& name) {
    const HKEY root = RootOf(key);
    HKEY h = 0;
    if (LONG rc = RegOpenKeyExA(root, key, 0, KEY_READ, &h)) {
        std::fprintf(stderr, "open %s: error %ld\n", key.c_str(), static_cast<long>(rc));
        return 1;
    }
    DWORD type = 0, size = 0;
    if (LONG rc = RegQueryValueExA(h, name, nullptr, &type, nullptr, &size)) {
        std::fprintf(stderr, "query %s: error %ld\n", name.c_str(), static_cast<long>(rc));
        return 1;
    }
    std::vector<std::uint8_t> data(size);
    RegQueryValueExA(h, name, nullptr, &type, data.data(), &size);
    RegCloseKey(h);
    if (type == REG_DWORD && size == 4) {
        const std::uint32_t v = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
        std::printf("REG_DWORD 0x%x\n", v);
    } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
        std::printf("%s %.*s\n", type == REG_SZ ? "REG_SZ" : "REG_EXPAND_SZ", static_cast<int>(size ? size - 1 : 0),
                    reinterpret_cast<const char*>(data.data()));
    } else {
        std::printf("TYPE_%u", static_cast<unsigned>(type));
        for (std::uint8_t b : data) std::printf(" %02x", b);
        std::printf("\n");
    }
    return 0;
}

int Set(std::string key, const std::string& name, const char* number) {
    const HKEY root = RootOf(key);
    HKEY h = 0;
    if (LONG rc = RegCreateKeyExA(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr)) {
        std::fprintf(stderr, "create %s: error %ld\n", key.c_str(), static_cast<long>(rc));
        return 1;
    }
    const std::uint32_t v = static_cast<std::uint32_t>(std::strtoul(number, nullptr, 0));
    const LONG rc = RegSetValueExA(h, name, 0, REG_DWORD, reinterpret_cast<const std::uint8_t*>(&v), 4);
    RegCloseKey(h);
    if (rc) std::fprintf(stderr, "set %s: error %ld\n", name.c_str(), static_cast<long>(rc));
    return rc ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "get" && argc == 4) return Get(argv[2], argv[3]);
    if (command == "set" && argc == 5) return Set(argv[2], argv[3], argv[4]);
    if (command == "problems" && argc == 2) {
        const std::vector<HiveProblem> problems = TakeHiveProblems();
        for (const HiveProblem& p : problems) std::printf("%s: %s\n", p.file.c_str(), p.reason.c_str());
        return problems.empty() ? 0 : 1;
    }
    std::fprintf(stderr, "usage: %s get KEY NAME | set KEY NAME NUMBER | problems\n", argv[0]);
    return 2;
}
