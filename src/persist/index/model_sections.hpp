#pragma once
// The sections of each kind of member: how a value is written as sections and read back,
// checked against everything it is used with. Sections are named after the member
// (docs/index-format.md lists them).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/base.hpp"
#include "persist/index/sections.hpp"

namespace tallyrank::persist::index {

struct WriteContext {
    SectionWriter& out;
    /// Every distinct postings object met, written once after the members.
    std::vector<const Postings*> pool;
    std::map<const Postings*, std::uint64_t> pool_index;

    std::uint64_t index_of(const std::shared_ptr<const Postings>& postings);
};

struct ReadContext {
    const SectionReader& in;
    TermId terms = 0;  ///< the vocabulary's size
    std::vector<std::shared_ptr<const Postings>> pool;

    const std::shared_ptr<const Postings>& postings(const std::string& section, std::uint64_t index) const;
};

void write_vocabulary(SectionWriter& out, const Vocabulary& terms);
Vocabulary read_vocabulary(const SectionReader& in);

/// The postings objects: written last (every member has named its own), read first.
void write_postings_pool(WriteContext& c);
void read_postings_pool(ReadContext& c);

void write_member(WriteContext& c, const std::string& name, const double& value);
void write_member(WriteContext& c, const std::string& name, const std::uint32_t& value);
void write_member(WriteContext& c, const std::string& name, const Count& value);
void write_member(WriteContext& c, const std::string& name, const std::vector<double>& value);
void write_member(WriteContext& c, const std::string& name, const std::vector<Count>& value);
void write_member(WriteContext& c, const std::string& name, const std::vector<std::vector<Count>>& value);
void write_member(WriteContext& c, const std::string& name, const TermTable<double>& value);
void write_member(WriteContext& c, const std::string& name, const std::vector<TermTable<double>>& value);
void write_member(WriteContext& c, const std::string& name, const std::shared_ptr<const Postings>& value);
void write_member(WriteContext& c, const std::string& name, const std::vector<std::shared_ptr<const Postings>>& value);
void write_member(WriteContext& c, const std::string& name, const WeightTable& value);

void read_member(ReadContext& c, const std::string& name, double& value);
void read_member(ReadContext& c, const std::string& name, std::uint32_t& value);
void read_member(ReadContext& c, const std::string& name, Count& value);
void read_member(ReadContext& c, const std::string& name, std::vector<double>& value);
void read_member(ReadContext& c, const std::string& name, std::vector<Count>& value);
void read_member(ReadContext& c, const std::string& name, std::vector<std::vector<Count>>& value);
void read_member(ReadContext& c, const std::string& name, TermTable<double>& value);
void read_member(ReadContext& c, const std::string& name, std::vector<TermTable<double>>& value);
void read_member(ReadContext& c, const std::string& name, std::shared_ptr<const Postings>& value);
void read_member(ReadContext& c, const std::string& name, std::vector<std::shared_ptr<const Postings>>& value);
void read_member(ReadContext& c, const std::string& name, WeightTable& value);

/// Offsets into a concatenation: `index` holds parts + 1 offsets, from 0, never
/// decreasing, the last equal to `total`.
void check_index(const std::string& section, const Array<std::uint64_t>& index, std::uint64_t total);

}  // namespace tallyrank::persist::index
