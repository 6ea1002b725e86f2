/*
 * Turns the members of a model into named sections and back. Flat vectors are lent to the writer
 * in place, so the model must outlive the write, while nested values are first flattened into
 * buffers that the writer takes over. Postings are stored as numbers into a pool that index_of
 * fills while members are written. On reading, that pool and the vocabulary's size must be in the
 * context before the members that use them, and a value that breaks a rule ends in refuse.
 */
#include <limits>

#include "persist/index/model_sections.hpp"

namespace tallyrank::persist::index {

// Numbers a postings object by its place in the pool. Identity is the address: meeting A, B, A
// gives 0, 1, 0, while two equal objects at different addresses get two numbers.
std::uint64_t WriteContext::index_of(const std::shared_ptr<const Postings>& postings) {
    if (postings == nullptr) throw std::logic_error("a model without postings");
    // For an address already in the map, emplace ignores the proposed number and returns the
    // existing entry, so the pool grows only on a first meeting and its positions stay in step
    // with the map.
    const auto [at, added] = pool_index.emplace(postings.get(), pool.size());
    if (added) pool.push_back(postings.get());
    return at->second;
}

// The number comes from the file, so it is compared with the pool before it is used. The pool must
// already be filled, or even number 0 is refused.
const std::shared_ptr<const Postings>& ReadContext::postings(const std::string& section, std::uint64_t index) const {
    if (index >= pool.size())
        refuse(section, "names postings " + std::to_string(index) + " of " + std::to_string(pool.size()));
    return pool[index];
}

// Once this passes, two neighbouring entries bound a range within `total`, and callers slice
// without further tests. Entries 0, 2, 2, 5 with total 5 describe parts of 2, 0 and 3 elements. An
// empty array is refused first because the later lines read its first and last entry.
void check_index(const std::string& section, const Array<std::uint64_t>& index, std::uint64_t total) {
    if (index.size == 0 || index[0] != 0) refuse(section, "does not start at 0");
    for (std::size_t i = 1; i < index.size; ++i)
        if (index[i] < index[i - 1]) refuse(section, "decreases at entry " + std::to_string(i));
    if (index[index.size - 1] != total)
        refuse(section, "ends at " + std::to_string(index[index.size - 1]) + ", not at " + std::to_string(total));
}

void write_vocabulary(SectionWriter& out, const Vocabulary& terms) {
    out.borrow("terms.offsets", terms.offsets().data(), terms.offsets().size());
    out.borrow("terms.bytes", reinterpret_cast<const std::uint8_t*>(terms.bytes().data()), terms.bytes().size());
}

// Rebuilds the vocabulary from copies of both arrays. The offsets are checked before assign sees
// them, as they are what cuts the bytes into terms.
Vocabulary read_vocabulary(const SectionReader& in) {
    const Array<std::uint32_t> offsets = in.array<std::uint32_t>("terms.offsets");
    const Array<std::uint8_t> bytes = in.array<std::uint8_t>("terms.bytes");
    if (offsets.size == 0 || offsets[0] != 0) refuse("terms.offsets", "does not start at 0");
    // One less than the number of offsets is the number of terms: offsets 0, 3, 7 hold two. That
    // count must stay below Vocabulary::none.
    if (offsets.size - 1 >= Vocabulary::none) refuse("terms.offsets", "too many terms");
    // Equal neighbours pass, so an empty term is accepted here; two of them would count as a
    // repeated term.
    for (std::size_t i = 1; i < offsets.size; ++i)
        if (offsets[i] < offsets[i - 1]) refuse("terms.offsets", "decreases at term " + std::to_string(i - 1));
    if (offsets[offsets.size - 1] != bytes.size)
        refuse("terms.offsets", "ends at " + std::to_string(offsets[offsets.size - 1]) + ", terms.bytes holds " +
                                    std::to_string(bytes.size));
    Vocabulary terms;
    if (!terms.assign(std::vector<char>(bytes.begin(), bytes.end()), offsets.copy()))
        refuse("terms.bytes", "a term appears twice");
    return terms;
}

void write_member(WriteContext& c, const std::string& name, const double& value) { c.out.scalar(name, value); }
// Widened to 64 bits in the file; the matching read_member narrows it again after a range check.
void write_member(WriteContext& c, const std::string& name, const std::uint32_t& value) {
    c.out.scalar<std::uint64_t>(name, value);
}
void write_member(WriteContext& c, const std::string& name, const Count& value) {
    c.out.scalar<std::uint64_t>(name, value);
}
void write_member(WriteContext& c, const std::string& name, const std::vector<double>& value) {
    c.out.borrow(name, value.data(), value.size());
}
void write_member(WriteContext& c, const std::string& name, const std::vector<Count>& value) {
    // The cast below reads the vector's memory as 64-bit integers, which needs both types to have
    // the same size.
    static_assert(sizeof(Count) == sizeof(std::uint64_t));
    c.out.borrow(name, reinterpret_cast<const std::uint64_t*>(value.data()), value.size());
}

// Joins the parts into one array and notes where each ends: {{4, 5}, {}, {6}} becomes 4, 5, 6 with
// index 0, 2, 2, 3. With no parts the index is the single 0, which check_index accepts for a total
// of 0.
void write_member(WriteContext& c, const std::string& name, const std::vector<std::vector<Count>>& value) {
    std::vector<std::uint64_t> index{0}, all;
    for (const auto& part : value) {
        all.insert(all.end(), part.begin(), part.end());
        index.push_back(all.size());
    }
    c.out.own(name + ".index", std::move(index));
    c.out.own(name, std::move(all));
}

void write_member(WriteContext& c, const std::string& name, const TermTable<double>& value) {
    c.out.borrow(name + ".present", value.present().data(), value.present().size());
    c.out.borrow(name, value.values().data(), value.values().size());
}

// One index serves both the flags and the values, which works because a table has one flag for
// each value. The reader relies on the same pairing.
void write_member(WriteContext& c, const std::string& name, const std::vector<TermTable<double>>& value) {
    std::vector<std::uint64_t> index{0};
    std::vector<std::uint8_t> present;
    std::vector<double> values;
    for (const auto& table : value) {
        present.insert(present.end(), table.present().begin(), table.present().end());
        values.insert(values.end(), table.values().begin(), table.values().end());
        index.push_back(values.size());
    }
    c.out.own(name + ".index", std::move(index));
    c.out.own(name + ".present", std::move(present));
    c.out.own(name, std::move(values));
}

void write_member(WriteContext& c, const std::string& name, const std::shared_ptr<const Postings>& value) {
    c.out.scalar<std::uint64_t>(name, c.index_of(value));
}

// Keeps the order of the fields, and fields that share a postings object repeat its number.
void write_member(WriteContext& c, const std::string& name, const std::vector<std::shared_ptr<const Postings>>& value) {
    std::vector<std::uint64_t> indices;
    for (const auto& p : value) indices.push_back(c.index_of(p));
    c.out.own(name, std::move(indices));
}

void read_member(ReadContext& c, const std::string& name, double& value) { value = c.in.scalar<double>(name); }

void read_member(ReadContext& c, const std::string& name, std::uint32_t& value) {
    const std::uint64_t v = c.in.scalar<std::uint64_t>(name);
    // Refused rather than cut to 32 bits: 4294967296 would otherwise come back as 0.
    if (v > std::numeric_limits<std::uint32_t>::max()) refuse(name, std::to_string(v) + " is above 4294967295");
    value = static_cast<std::uint32_t>(v);
}

void read_member(ReadContext& c, const std::string& name, Count& value) { value = c.in.scalar<std::uint64_t>(name); }

void read_member(ReadContext& c, const std::string& name, std::vector<double>& value) {
    value = c.in.array<double>(name).copy();
}

void read_member(ReadContext& c, const std::string& name, std::vector<Count>& value) {
    const Array<std::uint64_t> a = c.in.array<std::uint64_t>(name);
    value.assign(a.begin(), a.end());
}

void read_member(ReadContext& c, const std::string& name, std::vector<std::vector<Count>>& value) {
    const Array<std::uint64_t> index = c.in.array<std::uint64_t>(name + ".index");
    const Array<std::uint64_t> all = c.in.array<std::uint64_t>(name);
    // Must come before the reserve and the slicing: with an empty index, `index.size - 1` would
    // wrap around, and an unchecked offset could point outside `all`.
    check_index(name + ".index", index, all.size);
    std::vector<std::vector<Count>> parts;
    parts.reserve(index.size - 1);
    for (std::size_t i = 0; i + 1 < index.size; ++i) parts.emplace_back(all.begin() + index[i], all.begin() + index[i + 1]);
    value = std::move(parts);
}

namespace {

// Builds one table from n flags and n values, where the position is the term id. A table may cover
// fewer ids than the vocabulary holds, but not more. The byte number in the message counts from
// this table's start, not from the start of a section shared by several tables.
TermTable<double> term_table(const ReadContext& c, const std::string& name, const std::uint8_t* present,
                             const double* values, std::size_t n) {
    if (n > c.terms)
        refuse(name, "covers " + std::to_string(n) + " term ids, the vocabulary holds " + std::to_string(c.terms));
    for (std::size_t i = 0; i < n; ++i)
        if (present[i] > 1) refuse(name + ".present", "byte " + std::to_string(i) + " is neither 0 nor 1");
    return TermTable<double>::from_parts(std::vector<double>(values, values + n),
                                         std::vector<std::uint8_t>(present, present + n));
}

}  // namespace

void read_member(ReadContext& c, const std::string& name, TermTable<double>& value) {
    const Array<double> values = c.in.array<double>(name);
    // Asks for as many flags as there are values, since term_table reads both arrays up to the
    // same n.
    const Array<std::uint8_t> present = c.in.array<std::uint8_t>(name + ".present", values.size);
    value = term_table(c, name, present.data, values.data, values.size);
}

void read_member(ReadContext& c, const std::string& name, std::vector<TermTable<double>>& value) {
    const Array<std::uint64_t> index = c.in.array<std::uint64_t>(name + ".index");
    const Array<double> values = c.in.array<double>(name);
    const Array<std::uint8_t> present = c.in.array<std::uint8_t>(name + ".present", values.size);
    // Checked against the values, the index also fits the flags, which were requested with the
    // same count.
    check_index(name + ".index", index, values.size);
    std::vector<TermTable<double>> tables;
    tables.reserve(index.size - 1);
    for (std::size_t i = 0; i + 1 < index.size; ++i)
        tables.push_back(term_table(c, name, present.data + index[i], values.data + index[i], index[i + 1] - index[i]));
    // Assigned only after the last table has passed, so a refusal midway leaves the caller's value
    // as it was.
    value = std::move(tables);
}

// Copies the pool's shared pointer, so members that stored the same number share one object again
// after loading.
void read_member(ReadContext& c, const std::string& name, std::shared_ptr<const Postings>& value) {
    value = c.postings(name, c.in.scalar<std::uint64_t>(name));
}

void read_member(ReadContext& c, const std::string& name, std::vector<std::shared_ptr<const Postings>>& value) {
    const Array<std::uint64_t> indices = c.in.array<std::uint64_t>(name);
    std::vector<std::shared_ptr<const Postings>> fields;
    for (std::uint64_t i : indices) fields.push_back(c.postings(name, i));
    value = std::move(fields);
}

}  // namespace tallyrank::persist::index
