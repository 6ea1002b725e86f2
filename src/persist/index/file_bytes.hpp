#pragma once
// The bytes of an index file: mapped read-only, read into memory, or copied from a buffer.
// Whichever it is, `owner` keeps them alive, and whatever reads them in place holds it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tallyrank::persist::index {

struct FileBytes {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::shared_ptr<const void> owner;
};

/// The file at `path` mapped read-only and private. The mapping lives as long as its
/// owner: a file replaced by rename keeps its old pages mapped; a file truncated in place
/// makes a read past its new end raise SIGBUS. An empty file is read, not mapped.
/// Throws std::system_error (errno) when the file cannot be opened or mapped.
FileBytes map_file(const std::string& path);

/// The file at `path` read into memory aligned for any element.
FileBytes read_file(const std::string& path);

/// A copy of data[0, size) in memory aligned for any element.
FileBytes copy_bytes(const void* data, std::size_t size);

}  // namespace tallyrank::persist::index
