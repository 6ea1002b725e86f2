/*
 * Writes and opens the container that holds a model's sections: a header, a table with one
 * fixed-size entry per section, then the section bytes at aligned offsets. The writer gathers
 * pointers through add, and write lays them out and streams them to a sink in file order. The
 * reader's constructor checks the header and the table, and leaves the checksum of a section's
 * content to verify. Problems found while reading go through refuse, which names the section
 * concerned.
 */
#include "persist/index/sections.hpp"

#include <algorithm>

#include "persist/index/checksum.hpp"

namespace tallyrank::persist::index {

const char* element_name(Element e) {
    switch (e) {
        case Element::u8: return "u8";
        case Element::u32: return "u32";
        case Element::u64: return "u64";
        case Element::f32: return "f32";
        case Element::f64: return "f64";
    }
    // Reached only by a number outside the enumerators; the reader filters those with
    // known_element before it casts.
    return "unknown";
}

void refuse(const std::string& section, const std::string& problem) {
    throw IndexFileError("section '" + section + "': " + problem);
}

namespace {

// Copying with memcpy lets a field sit at a position that is not aligned for its type.
void put_u32(std::uint8_t* p, std::size_t at, std::uint32_t v) { std::memcpy(p + at, &v, 4); }
void put_u64(std::uint8_t* p, std::size_t at, std::uint64_t v) { std::memcpy(p + at, &v, 8); }

// Rounds up to a multiple of section_alignment and leaves a multiple unchanged: if the alignment
// were 64, 64 would stay 64 and 65 would become 128.
std::size_t aligned(std::size_t at) { return (at + section_alignment - 1) / section_alignment * section_alignment; }

// A name as stored: NUL-padded, at least one NUL at the end.
std::string stored_name(const std::uint8_t* p, std::size_t width) {
    // The search stops at `width`, so a field without a NUL yields its full width instead of
    // reading on. Callers test the field's last byte themselves to refuse that case.
    std::size_t n = 0;
    while (n < width && p[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Excludes spaces, control characters and bytes from 127 up, whether char is signed or not, since
// as negative values the high bytes fail the first comparison.
bool printable(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 127; });
}

// Guards the casts to Element in the reader. A new element type needs this range and element_name
// extended together.
bool known_element(std::uint32_t e) { return e >= 1 && e <= 5; }

}  // namespace

// Records the pointer without copying, so the data must stay valid until write has run; `kept` can
// hold its owner for that long. The name must be shorter than its field because the reader insists
// on a closing NUL.
void SectionWriter::add(std::string name, Element element, const void* data, std::size_t bytes,
                        std::shared_ptr<const void> kept, bool checksummed) {
    if (name.size() >= name_bytes) throw std::logic_error("section name too long: " + name);
    sections_.push_back({std::move(name), element, data, bytes, std::move(kept), checksummed});
}

void SectionWriter::write(std::uint32_t class_code, const std::string& class_name,
                          const std::function<void(const std::uint8_t*, std::size_t)>& out) const {
    // Filled with zeros, which supplies the NULs after the names copied in below.
    std::vector<std::uint8_t> front(header_bytes + entry_bytes * sections_.size(), 0);
    std::size_t at = aligned(front.size());
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        const Section& s = sections_[i];
        offsets.push_back(at);
        std::uint8_t* e = front.data() + header_bytes + entry_bytes * i;
        std::memcpy(e + entry_at::name, s.name.data(), s.name.size());
        put_u32(e, entry_at::element, static_cast<std::uint32_t>(s.element));
        // A section added without a checksum stores 0, which is not a sum of its bytes, so verify
        // is not meant for it.
        put_u32(e, entry_at::checksum, s.checksummed ? crc32(static_cast<const std::uint8_t*>(s.data), s.bytes) : 0);
        put_u64(e, entry_at::offset, at);
        put_u64(e, entry_at::length, s.bytes);
        at = aligned(at + s.bytes);
    }
    // The file ends at the last section's last byte, without padding after it, so `at`, already
    // rounded up, would be too large. The reader compares this number with the real size.
    const std::size_t file_size = sections_.empty() ? front.size() : offsets.back() + sections_.back().bytes;
    std::uint8_t* h = front.data();
    std::memcpy(h + header_at::magic, magic, sizeof magic);
    put_u32(h, header_at::version, format_version);
    put_u32(h, header_at::class_code, class_code);
    put_u32(h, header_at::section_count, static_cast<std::uint32_t>(sections_.size()));
    // The table's checksum needs the finished entries. The header's own checksum is computed last
    // because it covers the header bytes before its field.
    put_u32(h, header_at::table_checksum, crc32(h + header_bytes, front.size() - header_bytes));
    put_u64(h, header_at::file_size, file_size);
    // A longer class name is cut to leave the final byte zero, as the reader requires.
    std::memcpy(h + header_at::class_name, class_name.data(), std::min(class_name.size(), header_at::class_name_bytes - 1));
    put_u32(h, header_at::header_checksum, crc32(h, header_at::header_checksum));
    out(front.data(), front.size());
    static const std::uint8_t zeros[section_alignment] = {};
    std::size_t written = front.size();
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        // The gap comes from rounding up, so it is shorter than one alignment unit and `zeros` is
        // long enough.
        if (offsets[i] > written) out(zeros, offsets[i] - written);
        // In pieces, so that a sink that copies does not copy a whole large section at once.
        const auto* p = static_cast<const std::uint8_t*>(sections_[i].data);
        // Pieces are 16 MiB: a section of 40 MiB goes out as 16, 16 and 8, and an empty one makes
        // no call.
        constexpr std::size_t piece = std::size_t{1} << 24;
        for (std::size_t done = 0; done < sections_[i].bytes; done += piece)
            out(p + done, std::min(piece, sections_[i].bytes - done));
        written = offsets[i] + sections_[i].bytes;
    }
}

// Checks run from the outside in, so that a number is used only after what bounds it has passed:
// the size before the header is read, the header's checksum before its fields, and the table's
// extent before its entries.
SectionReader::SectionReader(FileBytes bytes) : bytes_(std::move(bytes)) {
    const std::uint8_t* p = bytes_.data;
    const std::size_t size = bytes_.size;
    if (size < header_bytes)
        refuse("header", "the file holds " + std::to_string(size) + " bytes, fewer than a header's " +
                             std::to_string(header_bytes));
    if (std::memcmp(p, magic, sizeof magic) != 0) refuse("header", "not an index file (wrong magic number)");
    if (crc32(p, header_at::header_checksum) != read_u32(p, header_at::header_checksum))
        refuse("header", "checksum mismatch");
    const std::uint32_t version = read_u32(p, header_at::version);
    if (version != format_version)
        refuse("header", "format version " + std::to_string(version) + " is not supported (this build reads version " +
                             std::to_string(format_version) + ")");
    const std::uint64_t declared = read_u64(p, header_at::file_size);
    if (declared != size)
        refuse("header", "the header gives a file of " + std::to_string(declared) + " bytes, the file holds " +
                             std::to_string(size) + " (truncated or extended)");
    class_code_ = read_u32(p, header_at::class_code);
    class_name_ = stored_name(p + header_at::class_name, header_at::class_name_bytes);
    if (p[header_at::class_name + header_at::class_name_bytes - 1] != 0)
        refuse("header", "the class name is not terminated");
    const std::uint64_t count = read_u32(p, header_at::section_count);
    // Bounds the count by the room after the header, which keeps the table's checksum below within
    // the file.
    if (count > (size - header_bytes) / entry_bytes)
        refuse("table", std::to_string(count) + " sections do not fit in the file");
    const std::size_t table_end = header_bytes + entry_bytes * count;
    if (crc32(p + header_bytes, table_end - header_bytes) != read_u32(p, header_at::table_checksum))
        refuse("table", "checksum mismatch");
    std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* e = p + header_bytes + entry_bytes * i;
        const std::string name = stored_name(e + entry_at::name, name_bytes);
        const std::string where = "table entry " + std::to_string(i);
        if (e[entry_at::name + name_bytes - 1] != 0 || !printable(name)) refuse(where, "the section name is malformed");
        const std::uint32_t element = read_u32(e, entry_at::element);
        const std::uint64_t offset = read_u64(e, entry_at::offset), length = read_u64(e, entry_at::length);
        if (!known_element(element)) refuse(name, "unknown element type " + std::to_string(element));
        if (offset % section_alignment != 0) refuse(name, "offset " + std::to_string(offset) + " is not aligned");
        // The order of the tests matters: once offset is known not to exceed size, `size - offset`
        // cannot wrap, whereas `offset + length` could. In a file of 1000 bytes, offset 960 leaves
        // room for 40, so a length of 41 is refused.
        if (offset < table_end || offset > size || length > size - offset)
            refuse(name, "bytes [" + std::to_string(offset) + ", +" + std::to_string(length) +
                             ") lie outside the file's sections");
        if (length % element_size(static_cast<Element>(element)) != 0)
            refuse(name, "length " + std::to_string(length) + " is not a whole number of " +
                             element_name(static_cast<Element>(element)) + " elements");
        // emplace reports an existing name by returning false, so a repeated section is refused
        // instead of being silently dropped.
        if (!sections_.emplace(name, Entry{static_cast<Element>(element), offset, length, read_u32(e, entry_at::checksum)}).second)
            refuse(name, "appears twice in the table");
        extents.emplace_back(offset, length);
    }
    // After sorting by offset, comparing neighbours is enough to find an overlap. An empty section
    // may share its offset with another: it sorts first and ends where it starts.
    std::sort(extents.begin(), extents.end());
    for (std::size_t i = 1; i < extents.size(); ++i)
        if (extents[i].first < extents[i - 1].first + extents[i - 1].second)
            refuse("table", "sections overlap at byte " + std::to_string(extents[i].first));
}

// The stored type must match exactly; f32 elements are not converted for a caller that expects
// f64. The content is not checksummed here.
const SectionReader::Entry& SectionReader::entry(const std::string& name, Element element) const {
    const auto found = sections_.find(name);
    if (found == sections_.end()) refuse(name, "missing");
    if (found->second.element != element)
        refuse(name, std::string("holds ") + element_name(found->second.element) + " elements, expected " +
                         element_name(element));
    return found->second;
}

// The sum is computed once per entry and remembered. A mismatch throws before the flag is set, so
// a later call checks and refuses again.
void SectionReader::verify(const std::string& name, const Entry& e) const {
    if (e.verified) return;
    if (crc32(bytes_.data + e.offset, e.length) != e.checksum) refuse(name, "checksum mismatch");
    e.verified = true;
}

void SectionReader::wrong_count(const std::string& name, std::size_t have, std::size_t expected) {
    refuse(name, "holds " + std::to_string(have) + " elements, expected " + std::to_string(expected));
}

}  // namespace tallyrank::persist::index
