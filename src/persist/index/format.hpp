#pragma once
// The index file: a fixed little-endian layout, documented in full in docs/index-format.md.
//
//   header (64 bytes)   magic, version, class, section count, checksums, file size
//   table (64 bytes a section)   name, element type, offset, length, checksum
//   sections            each at an offset that is a multiple of 64, in table order
//
// Every checksum is the CRC-32 of zlib (and of zip and PNG).

#include <cstddef>
#include <cstdint>

namespace tallyrank::persist::index {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "index files are read and written in place: little-endian hosts only");

constexpr std::uint8_t magic[8] = {0x89, 'T', 'R', 'I', '\r', '\n', 0x1A, '\n'};
constexpr std::uint32_t format_version = 2;
constexpr std::size_t header_bytes = 64;
constexpr std::size_t entry_bytes = 64;
constexpr std::size_t name_bytes = 40;
constexpr std::size_t section_alignment = 64;

// Byte offsets of the header's fields.
namespace header_at {
constexpr std::size_t magic = 0, version = 8, class_code = 12, section_count = 16, table_checksum = 20,
                      file_size = 24, class_name = 32, reserved = 56, header_checksum = 60;
constexpr std::size_t class_name_bytes = 24;
}  // namespace header_at

// Byte offsets of a table entry's fields.
namespace entry_at {
constexpr std::size_t name = 0, element = 40, checksum = 44, offset = 48, length = 56;
}

/// The type of a section's elements.
enum class Element : std::uint32_t { u8 = 1, u32 = 2, u64 = 3, f32 = 4, f64 = 5 };

constexpr std::size_t element_size(Element e) {
    switch (e) {
        case Element::u8: return 1;
        case Element::u32: return 4;
        case Element::f32: return 4;
        case Element::u64: return 8;
        case Element::f64: return 8;
    }
    return 0;
}

template <class T> constexpr Element element_of();
template <> constexpr Element element_of<std::uint8_t>() { return Element::u8; }
template <> constexpr Element element_of<std::uint32_t>() { return Element::u32; }
template <> constexpr Element element_of<std::uint64_t>() { return Element::u64; }
template <> constexpr Element element_of<float>() { return Element::f32; }
template <> constexpr Element element_of<double>() { return Element::f64; }

const char* element_name(Element e);

}  // namespace tallyrank::persist::index
