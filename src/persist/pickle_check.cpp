#include "persist/pickle_check.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

namespace tallyrank::persist {
namespace {

// How an opcode's argument is written after it.
enum class Arg {
    none,
    fixed1, fixed2, fixed4, fixed8,  // that many bytes
    line,                            // text up to a newline
    two_lines,                       // GLOBAL: module and name, each up to a newline
    length1, length4, length8,       // an unsigned little-endian length, then that many bytes
    signed_length4,                  // a signed length (negative is malformed), then the bytes
    decimal_line,                    // GET and PUT of protocol 0: a memo index in decimal
};

// What an opcode does to the stack of values under construction.
enum class Effect {
    refused,
    leaf,            // pushes a new value
    text,            // pushes a str or bytes whose size is its argument's length
    mark,            // pushes a mark
    pop,             // drops the top (a value or a mark)
    pop_mark,        // drops everything down to the top mark, and the mark
    collect,         // LIST, TUPLE, DICT, FROZENSET: the values above the top mark become a new value
    extend,          // APPENDS, SETITEMS, ADDITEMS: ... are added to the value below the mark
    add1, add2,      // APPEND, SETITEM: one or two values are added to the value below them
    tuple1, tuple2, tuple3,
    reduce,          // a callable and an argument tuple become a new value
    put, memoize, get,
    frame,           // protocol 4 and 5 framing: its length must fit in what follows
    nothing,         // PROTO
    stop,
};

using Kind = PickleCheck::Kind;
using Hashed = PickleCheck::Hashed;

struct Opcode {
    const char* name = nullptr;  // nullptr: not an opcode
    Arg arg = Arg::none;
    Effect effect = Effect::refused;
    Kind kind = Kind::other;        // of the value it makes
    Hashed hashed = Hashed::none;   // which values it takes become keys or set members
};

// Every opcode of protocols 0 to 5, by its byte.
const std::array<Opcode, 256>& opcodes() {
    static const std::array<Opcode, 256> table = [] {
        std::array<Opcode, 256> t{};
        const auto op = [&t](unsigned char code, const char* name, Arg arg, Effect effect,
                             Kind kind = Kind::other, Hashed hashed = Hashed::none) {
            t[code] = {name, arg, effect, kind, hashed};
        };
        op('(', "MARK", Arg::none, Effect::mark);
        op('.', "STOP", Arg::none, Effect::stop);
        op('0', "POP", Arg::none, Effect::pop);
        op('1', "POP_MARK", Arg::none, Effect::pop_mark);
        op('2', "DUP", Arg::none, Effect::refused);
        op('F', "FLOAT", Arg::line, Effect::leaf);
        op('I', "INT", Arg::line, Effect::leaf);
        op('J', "BININT", Arg::fixed4, Effect::leaf);
        op('K', "BININT1", Arg::fixed1, Effect::leaf);
        op('L', "LONG", Arg::line, Effect::text);
        op('M', "BININT2", Arg::fixed2, Effect::leaf);
        op('N', "NONE", Arg::none, Effect::leaf);
        op('P', "PERSID", Arg::line, Effect::refused);
        op('Q', "BINPERSID", Arg::none, Effect::refused);
        op('R', "REDUCE", Arg::none, Effect::reduce);
        op('S', "STRING", Arg::line, Effect::text, Kind::key);
        op('T', "BINSTRING", Arg::signed_length4, Effect::text, Kind::key);
        op('U', "SHORT_BINSTRING", Arg::length1, Effect::text, Kind::key);
        op('V', "UNICODE", Arg::line, Effect::text, Kind::key);
        op('X', "BINUNICODE", Arg::length4, Effect::text, Kind::key);
        op('a', "APPEND", Arg::none, Effect::add1);
        op('b', "BUILD", Arg::none, Effect::refused);
        op('c', "GLOBAL", Arg::two_lines, Effect::leaf);
        op('d', "DICT", Arg::none, Effect::collect, Kind::dict, Hashed::even);
        op('}', "EMPTY_DICT", Arg::none, Effect::leaf, Kind::dict);
        op('e', "APPENDS", Arg::none, Effect::extend);
        op('g', "GET", Arg::decimal_line, Effect::get);
        op('h', "BINGET", Arg::fixed1, Effect::get);
        op('i', "INST", Arg::two_lines, Effect::refused);
        op('j', "LONG_BINGET", Arg::fixed4, Effect::get);
        op('l', "LIST", Arg::none, Effect::collect, Kind::list);
        op(']', "EMPTY_LIST", Arg::none, Effect::leaf, Kind::list);
        op('o', "OBJ", Arg::none, Effect::refused);
        op('p', "PUT", Arg::decimal_line, Effect::put);
        op('q', "BINPUT", Arg::fixed1, Effect::put);
        op('r', "LONG_BINPUT", Arg::fixed4, Effect::put);
        op('s', "SETITEM", Arg::none, Effect::add2, Kind::other, Hashed::even);
        op('t', "TUPLE", Arg::none, Effect::collect);
        op(')', "EMPTY_TUPLE", Arg::none, Effect::leaf);
        op('u', "SETITEMS", Arg::none, Effect::extend, Kind::other, Hashed::even);
        op('G', "BINFLOAT", Arg::fixed8, Effect::leaf);
        op(0x80, "PROTO", Arg::fixed1, Effect::nothing);
        op(0x81, "NEWOBJ", Arg::none, Effect::refused);
        op(0x82, "EXT1", Arg::fixed1, Effect::refused);
        op(0x83, "EXT2", Arg::fixed2, Effect::refused);
        op(0x84, "EXT4", Arg::fixed4, Effect::refused);
        op(0x85, "TUPLE1", Arg::none, Effect::tuple1);
        op(0x86, "TUPLE2", Arg::none, Effect::tuple2);
        op(0x87, "TUPLE3", Arg::none, Effect::tuple3);
        op(0x88, "NEWTRUE", Arg::none, Effect::leaf);
        op(0x89, "NEWFALSE", Arg::none, Effect::leaf);
        op(0x8a, "LONG1", Arg::length1, Effect::text);
        op(0x8b, "LONG4", Arg::signed_length4, Effect::text);
        op('B', "BINBYTES", Arg::length4, Effect::text, Kind::key);
        op('C', "SHORT_BINBYTES", Arg::length1, Effect::text, Kind::key);
        op(0x8c, "SHORT_BINUNICODE", Arg::length1, Effect::text, Kind::key);
        op(0x8d, "BINUNICODE8", Arg::length8, Effect::text, Kind::key);
        op(0x8e, "BINBYTES8", Arg::length8, Effect::text, Kind::key);
        op(0x8f, "EMPTY_SET", Arg::none, Effect::leaf, Kind::set);
        op(0x90, "ADDITEMS", Arg::none, Effect::extend, Kind::other, Hashed::all);
        op(0x91, "FROZENSET", Arg::none, Effect::collect, Kind::other, Hashed::all);
        op(0x92, "NEWOBJ_EX", Arg::none, Effect::refused);
        op(0x93, "STACK_GLOBAL", Arg::none, Effect::refused);
        op(0x94, "MEMOIZE", Arg::none, Effect::memoize);
        op(0x95, "FRAME", Arg::fixed8, Effect::frame);
        op(0x96, "BYTEARRAY8", Arg::length8, Effect::text);
        op(0x97, "NEXT_BUFFER", Arg::none, Effect::refused);
        op(0x98, "READONLY_BUFFER", Arg::none, Effect::refused);
        return t;
    }();
    return table;
}

std::uint64_t little_endian(std::string_view data, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(data[at + i]);
    return value;
}

// An opcode's argument, once all of its bytes are there.
struct Argument {
    std::uint64_t number = 0;  // fixed-width value, length, or decimal memo index
    std::uint64_t bytes = 0;   // bytes of text it carries
    std::size_t end = 0;       // offset after the argument
};

}  // namespace

void PickleCheck::refuse(const std::string& why) const {
    throw RefusedPickle("refused pickle: " + why + " (" + std::string(opcode_) + " at byte " +
                        std::to_string(opcode_at_) + ")");
}

void PickleCheck::refuse_truncated() const {
    if (seen_ > pos_) refuse("the data ends inside it");
    throw RefusedPickle("refused pickle: the data ends at byte " + std::to_string(pos_) + ", before STOP");
}

void PickleCheck::push_new(std::uint64_t elements, Kind kind, std::uint64_t text) {
    if (elements > limit(pos_)) refuse_size();
    stack_.push_back(entry(kind, elements, text));
}

std::uint64_t PickleCheck::container_on_top() {
    Entry& top = top_value();
    if (!top.named) {
        if (!top.container()) refuse("only a list, dict or set takes items");
        values_.push_back({top.amount, false});
        top.amount = values_.size() - 1;
        top.named = 1;
    }
    return top.amount;
}

PickleCheck::Entry PickleCheck::memo_entry() {
    // A value that cannot take items is remembered by its count; a container by its id,
    // so that items added to it later count wherever the memo repeats it.
    if (top_value().container()) container_on_top();
    return stack_.back();
}

void PickleCheck::grow(std::uint64_t value, std::uint64_t elements) {
    Value& v = values_[static_cast<std::size_t>(value)];
    // Counts are taken when a value is placed in another, so it must not change after.
    if (v.placed) refuse("a value changes after it was placed in another one (a value that holds itself?)");
    // Both terms are at most limit() + 1, far below 2^63, so the sum cannot wrap.
    v.elements += elements;
    if (v.elements > limit(pos_)) refuse_size();
}

void PickleCheck::refuse_size() const {
    refuse("the value would hold more than " + std::to_string(limit(pos_)) + " elements after " +
           std::to_string(pos_) + " bytes");
}

PickleCheck::Taken PickleCheck::take_value(bool place) {
    const Entry top = top_value();
    stack_.pop_back();
    if (!top.named) return {top.amount, top.text};
    Value& v = values_[static_cast<std::size_t>(top.amount)];
    if (place) v.placed = true;
    return {v.elements, 0};
}

PickleCheck::Entry& PickleCheck::top_value() {
    if (stack_.empty() || stack_.back().what() == Kind::mark) refuse("no value to work on");
    return stack_.back();
}

std::size_t PickleCheck::top_mark() const {
    for (std::size_t i = stack_.size(); i-- > 0;)
        if (stack_[i].what() == Kind::mark) return i;
    refuse("no mark");
}

void PickleCheck::require_key(const Entry& e) const {
    if (e.what() != Kind::key)
        refuse("a dict key or set member that is not a str or bytes (its hash is the same in every process,"
               " so a file could make every key collide)");
}

PickleCheck::Taken PickleCheck::take_to_mark(bool place, Hashed hashed) {
    const std::size_t mark_at = top_mark();
    if (hashed != Hashed::none)
        for (std::size_t i = mark_at + 1; i < stack_.size(); ++i)
            if (hashed == Hashed::all || (i - mark_at - 1) % 2 == 0) require_key(stack_[i]);
    // Many items of up to limit() elements each: the sum stops at limit() + 1, which is
    // refused all the same, so that it cannot wrap.
    const std::uint64_t cap = limit(pos_) + 1;
    Taken total;
    while (stack_.size() > mark_at + 1) {
        const Taken item = take_value(place);
        total.elements = std::min(cap, total.elements + item.elements);
        total.text = std::min(text_cap, total.text + item.text);
    }
    stack_.pop_back();
    return total;
}

bool PickleCheck::scan(std::string_view data) {
    const auto& table = opcodes();
    seen_ = data.size();
    while (pos_ < data.size()) {
        opcode_at_ = pos_;
        const unsigned char code = static_cast<unsigned char>(data[pos_]);
        const Opcode& op = table[code];
        opcode_ = op.name;
        if (op.name == nullptr) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02x", code);
            throw RefusedPickle(std::string("refused pickle: not an opcode (opcode ") + hex + " at byte " +
                                std::to_string(opcode_at_) + ")");
        }
        if (op.effect == Effect::refused) refuse("forbidden: a file holds built-in values only");

        // The argument; return false (resume here later) while its bytes are not all there.
        Argument a;
        std::size_t at = pos_ + 1;
        const auto fixed = [&](std::size_t width) {
            if (data.size() - at < width) return false;
            a.number = little_endian(data, at, width);
            a.end = at + width;
            return true;
        };
        const auto line = [&](std::size_t from) -> std::size_t {  // offset after the newline, or 0
            const std::size_t newline = data.find('\n', from);
            return newline == std::string_view::npos ? 0 : newline + 1;
        };
        switch (op.arg) {
            case Arg::none: a.end = at; break;
            case Arg::fixed1: if (!fixed(1)) return false; break;
            case Arg::fixed2: if (!fixed(2)) return false; break;
            case Arg::fixed4: if (!fixed(4)) return false; break;
            case Arg::fixed8: if (!fixed(8)) return false; break;
            case Arg::line:
                if ((a.end = line(at)) == 0) return false;
                a.bytes = a.end - at - 1;
                break;
            case Arg::two_lines: {
                const std::size_t first = line(at);
                if (first == 0 || (a.end = line(first)) == 0) return false;
                break;
            }
            case Arg::decimal_line: {
                if ((a.end = line(at)) == 0) return false;
                const std::string_view digits = data.substr(at, a.end - at - 1);
                if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string_view::npos)
                    refuse("the memo index is not a small decimal number");
                a.number = std::stoull(std::string(digits));
                break;
            }
            case Arg::length1:
            case Arg::length4:
            case Arg::length8:
            case Arg::signed_length4: {
                const std::size_t width = op.arg == Arg::length1 ? 1 : op.arg == Arg::length8 ? 8 : 4;
                if (!fixed(width)) return false;
                std::uint64_t n = a.number;
                if (op.arg == Arg::signed_length4 && n >= (std::uint64_t{1} << 31))
                    refuse("negative length");
                if (data.size() - a.end < n) return false;  // a length beyond the file ends in refuse_truncated()
                a.bytes = n;
                a.end += n;
                break;
            }
        }

        switch (op.effect) {
            case Effect::refused: break;  // refused above
            case Effect::leaf: push_new(1, op.kind); break;
            case Effect::text: push_new(1 + a.bytes / 64, op.kind, op.kind == Kind::key ? a.bytes : 0); break;
            case Effect::mark: stack_.push_back(entry(Kind::mark, 0)); break;
            case Effect::pop:
                if (stack_.empty()) refuse("nothing to pop");
                stack_.pop_back();
                break;
            case Effect::pop_mark: take_to_mark(false, Hashed::none); break;
            case Effect::collect: {
                const Taken items = take_to_mark(true, op.hashed);
                // A tuple keeps its items' text: it may be REDUCE's argument.
                push_new(1 + items.elements, op.kind, op.kind == Kind::other ? items.text : 0);
                break;
            }
            case Effect::extend: {
                // SETITEMS hashes keys only when it fills a dict (on a list it assigns
                // by index); ADDITEMS hashes every member.
                const std::size_t mark_at = top_mark();
                const bool into_dict = mark_at > 0 && stack_[mark_at - 1].what() == Kind::dict;
                const Hashed hashed = op.hashed == Hashed::even && !into_dict ? Hashed::none : op.hashed;
                const Taken items = take_to_mark(true, hashed);
                grow(container_on_top(), items.elements);
                break;
            }
            case Effect::add1:
            case Effect::add2: {
                if (op.effect == Effect::add2 && stack_.size() >= 3 && stack_[stack_.size() - 3].what() == Kind::dict)
                    require_key(stack_[stack_.size() - 2]);
                std::uint64_t items = take_value(true).elements;
                if (op.effect == Effect::add2) items += take_value(true).elements;
                grow(container_on_top(), items);
                break;
            }
            case Effect::tuple1:
            case Effect::tuple2:
            case Effect::tuple3: {
                const int n = op.effect == Effect::tuple1 ? 1 : op.effect == Effect::tuple2 ? 2 : 3;
                Taken items;
                for (int i = 0; i < n; ++i) {
                    const Taken item = take_value(true);
                    items.elements += item.elements;
                    items.text = std::min(text_cap, items.text + item.text);
                }
                push_new(1 + items.elements, Kind::other, items.text);
                break;
            }
            case Effect::reduce: {
                // The admitted callables make at most one byte per byte of the text they
                // are given (see the class comment for why the sum is bounded).
                const Taken arguments = take_value(true);
                take_value(false);  // the callable, which find_class admitted
                reduced_ = std::min(text_cap, reduced_ + arguments.text);
                if (reduced_ > pos_)
                    refuse("REDUCE would make " + std::to_string(reduced_) + " bytes in all, more than the " +
                           std::to_string(pos_) + " bytes read");
                push_new(1 + arguments.elements, Kind::key, arguments.text);
                break;
            }
            case Effect::put:
                if (a.number > memo_.size()) refuse("memo index " + std::to_string(a.number) + " skips free slots");
                if (a.number == memo_.size()) memo_.push_back(memo_entry());
                else memo_[a.number] = memo_entry();
                break;
            case Effect::memoize: memo_.push_back(memo_entry()); break;
            case Effect::get:
                if (a.number >= memo_.size()) refuse("memo index " + std::to_string(a.number) + " was never stored");
                stack_.push_back(memo_[a.number]);
                break;
            case Effect::frame:
                if (a.number > data.size() - a.end) return false;  // the frame must be complete
                break;
            case Effect::nothing: break;
            case Effect::stop:
                pos_ = a.end;
                top_value();
                return true;
        }
        pos_ = a.end;
    }
    return false;
}

}  // namespace tallyrank::persist
