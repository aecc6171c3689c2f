#pragma once
// The fuzz targets' bodies, shared by the libFuzzer programs and by the regression test that
// replays every input the fuzzers once found. Each returns 0; a broken property aborts.
#include <cstddef>
#include <cstdint>

namespace kelvane::fuzz {
int FuzzHive(const std::uint8_t* data, std::size_t size);
int FuzzWildcard(const std::uint8_t* data, std::size_t size);
}  // namespace kelvane::fuzz
