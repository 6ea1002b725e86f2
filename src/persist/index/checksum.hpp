#pragma once
// CRC-32 as zlib computes it (reflected polynomial 0xEDB88320, starting from and finished
// with all bits inverted): by carry-less multiplication where the processor has it (x86-64
// with PCLMULQDQ), else eight bytes a step by tables.

#include <cstddef>
#include <cstdint>

namespace tallyrank::persist::index {

/// The checksum of data[0, size) continued from `crc` (0 for a new one).
std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0);

}  // namespace tallyrank::persist::index
