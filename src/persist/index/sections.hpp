#pragma once
// Sections of an index file, by name: the writer lays them out and checksums them, the
// reader checks the header and the table (and every section's checksum) before anything
// reads a section, and hands out typed arrays that lie within the file.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "persist/index/file_bytes.hpp"
#include "persist/index/format.hpp"

namespace tallyrank::persist::index {

/// A damaged or crafted index file: the message names the section and what is wrong.
class IndexFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Throws IndexFileError "section '<section>': <problem>".
[[noreturn]] void refuse(const std::string& section, const std::string& problem);

/// `size` elements of a section, read in place.
template <class T>
struct Array {
    const T* data = nullptr;
    std::size_t size = 0;
    const T& operator[](std::size_t i) const { return data[i]; }
    const T* begin() const { return data; }
    const T* end() const { return data + size; }
    std::vector<T> copy() const { return std::vector<T>(data, data + size); }
};

class SectionWriter {
public:
    /// A section that the writer keeps until it is written.
    template <class T>
    void own(std::string name, std::vector<T> values) {
        auto kept = std::make_shared<std::vector<T>>(std::move(values));
        add(std::move(name), element_of<T>(), kept->data(), kept->size() * sizeof(T), kept);
    }
    /// A section read from memory that stays unchanged until write() returns.
    template <class T>
    void borrow(std::string name, const T* data, std::size_t count) {
        add(std::move(name), element_of<T>(), data, count * sizeof(T), nullptr);
    }
    /// The same, for a section checked part by part (its table checksum is 0).
    template <class T>
    void borrow_in_parts(std::string name, const T* data, std::size_t count) {
        add(std::move(name), element_of<T>(), data, count * sizeof(T), nullptr, false);
    }
    template <class T>
    void scalar(std::string name, T value) {
        own(std::move(name), std::vector<T>{value});
    }

    /// Writes the whole file, front to back, through `out` (called with pieces of it).
    void write(std::uint32_t class_code, const std::string& class_name,
               const std::function<void(const std::uint8_t*, std::size_t)>& out) const;

private:
    struct Section {
        std::string name;
        Element element;
        const void* data;
        std::size_t bytes;
        std::shared_ptr<const void> kept;
        bool checksummed;
    };
    void add(std::string name, Element element, const void* data, std::size_t bytes, std::shared_ptr<const void> kept,
             bool checksummed = true);
    std::vector<Section> sections_;
};

class SectionReader {
public:
    /// Checks the header and the table: every section lies within the file, aligned, a
    /// whole number of elements, apart from every other. A section's checksum is checked
    /// when it is first asked for (array), before any of its values are read.
    explicit SectionReader(FileBytes bytes);

    std::uint32_t class_code() const { return class_code_; }
    const std::string& class_name() const { return class_name_; }
    /// What keeps the file's bytes alive.
    const std::shared_ptr<const void>& owner() const { return bytes_.owner; }

    bool has(const std::string& name) const { return sections_.count(name) != 0; }

    /// The section `name`, which must exist and hold elements of type T.
    template <class T>
    Array<T> array(const std::string& name) const {
        const Entry& e = entry(name, element_of<T>());
        verify(name, e);
        return {reinterpret_cast<const T*>(bytes_.data + e.offset), e.length / sizeof(T)};
    }
    /// A section checked part by part by its reader, whose table checksum is not read.
    template <class T>
    Array<T> array_in_parts(const std::string& name) const {
        const Entry& e = entry(name, element_of<T>());
        return {reinterpret_cast<const T*>(bytes_.data + e.offset), e.length / sizeof(T)};
    }
    /// Where the file's bytes are (for messages: the file's name or "index bytes").
    const std::string& origin() const { return origin_; }
    void set_origin(std::string origin) { origin_ = std::move(origin); }
    /// Whether postings lists are checked while the file is read (else lazily, each before
    /// its first read).
    bool lists_checked_on_reading() const { return lists_checked_on_reading_; }
    void check_lists_on_reading(bool now) { lists_checked_on_reading_ = now; }
    /// The same, holding exactly `count` elements.
    template <class T>
    Array<T> array(const std::string& name, std::size_t count) const {
        const Array<T> a = array<T>(name);
        if (a.size != count) wrong_count(name, a.size, count);
        return a;
    }
    template <class T>
    T scalar(const std::string& name) const {
        return array<T>(name, 1)[0];
    }

    [[noreturn]] static void wrong_count(const std::string& name, std::size_t have, std::size_t expected);

private:
    struct Entry {
        Element element;
        std::uint64_t offset;
        std::uint64_t length;
        std::uint32_t checksum;
        mutable bool verified = false;  // the reader is used by one thread
    };
    const Entry& entry(const std::string& name, Element element) const;
    void verify(const std::string& name, const Entry& e) const;
    std::string origin_;
    bool lists_checked_on_reading_ = false;

    FileBytes bytes_;
    std::uint32_t class_code_ = 0;
    std::string class_name_;
    std::map<std::string, Entry> sections_;
};

/// Little-endian fields at byte `at` of `p` (read and written bytewise: unaligned).
inline std::uint32_t read_u32(const std::uint8_t* p, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, p + at, 4);
    return v;
}
inline std::uint64_t read_u64(const std::uint8_t* p, std::size_t at) {
    std::uint64_t v;
    std::memcpy(&v, p + at, 8);
    return v;
}

}  // namespace tallyrank::persist::index
