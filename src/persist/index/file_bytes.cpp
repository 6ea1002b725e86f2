/*
 * Supplies the bytes of an index file as a FileBytes whose owner either unmaps them or frees the
 * heap buffer they were put in. The two functions that take a path open a Descriptor, get the size
 * of a regular file from it, then map or read that many bytes. Failed system calls surface as
 * std::system_error built from errno.
 */
#include "persist/index/file_bytes.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace tallyrank::persist::index {
namespace {

// Takes the code from errno, so nothing that may change errno can run between the failure and this
// call.
[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// A file descriptor closed on every path out.
class Descriptor {
public:
    explicit Descriptor(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        // Throwing from the constructor skips the destructor, so close is not called on a negative
        // descriptor.
        if (fd_ < 0) fail("open");
    }
    ~Descriptor() { ::close(fd_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

    std::size_t regular_size() const {
        struct stat st;
        if (::fstat(fd_, &st) != 0) fail("fstat");
        if (!S_ISREG(st.st_mode)) {
            errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            fail("not a regular file");
        }
        return static_cast<std::size_t>(st.st_size);
    }

private:
    int fd_;
};

// Memory for `size` bytes, aligned for eight-byte elements.
std::pair<std::uint8_t*, std::shared_ptr<const void>> aligned_buffer(std::size_t size) {
    // Rounds up to whole words: 13 bytes need (13 + 7) / 8 = 2 words, 16 bytes.
    auto words = std::make_shared<std::vector<std::uint64_t>>((size + 7) / 8);
    return {reinterpret_cast<std::uint8_t*>(words->data()), words};
}

}  // namespace

FileBytes map_file(const std::string& path) {
    Descriptor fd(path);
    const std::size_t size = fd.regular_size();
    // mmap rejects a zero length, so an empty file yields null data and no owner.
    if (size == 0) return FileBytes{};
    // The mapping stays valid after fd is closed on return.
    void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (address == MAP_FAILED) fail("mmap");
    // Unmapped when the last reader lets go.
    std::shared_ptr<const void> mapping(address, [size](const void* a) { ::munmap(const_cast<void*>(a), size); });
    return FileBytes{static_cast<const std::uint8_t*>(address), size, std::move(mapping)};
}

FileBytes read_file(const std::string& path) {
    Descriptor fd(path);
    const std::size_t size = fd.regular_size();
    auto [buffer, owner] = aligned_buffer(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd.get(), buffer + done, size - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail("read");
        }
        if (got == 0) break;  // the file shrank while read: the size check reports it
        done += static_cast<std::size_t>(got);
    }
    // After an early end of file, done is below size, and only the bytes actually read are
    // reported.
    return FileBytes{buffer, done, owner};
}

FileBytes copy_bytes(const void* data, std::size_t size) {
    auto [buffer, owner] = aligned_buffer(size);
    if (size > 0) std::memcpy(buffer, data, size);
    return FileBytes{buffer, size, owner};
}

}  // namespace tallyrank::persist::index
