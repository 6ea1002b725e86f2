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

struct Opcode {
    const char* name = nullptr;  // nullptr: not an opcode
    Arg arg = Arg::none;
    Effect effect = Effect::refused;
    bool container = false;      // makes a list, dict or set, which may take items later
};

// Every opcode of protocols 0 to 5, by its byte.
const std::array<Opcode, 256>& opcodes() {
    static const std::array<Opcode, 256> table = [] {
        std::array<Opcode, 256> t{};
        const auto op = [&t](unsigned char code, const char* name, Arg arg, Effect effect, bool container = false) {
            t[code] = {name, arg, effect, container};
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
        op('S', "STRING", Arg::line, Effect::text);
        op('T', "BINSTRING", Arg::signed_length4, Effect::text);
        op('U', "SHORT_BINSTRING", Arg::length1, Effect::text);
        op('V', "UNICODE", Arg::line, Effect::text);
        op('X', "BINUNICODE", Arg::length4, Effect::text);
        op('a', "APPEND", Arg::none, Effect::add1);
        op('b', "BUILD", Arg::none, Effect::refused);
        op('c', "GLOBAL", Arg::two_lines, Effect::leaf);
        op('d', "DICT", Arg::none, Effect::collect, true);
        op('}', "EMPTY_DICT", Arg::none, Effect::leaf, true);
        op('e', "APPENDS", Arg::none, Effect::extend);
        op('g', "GET", Arg::decimal_line, Effect::get);
        op('h', "BINGET", Arg::fixed1, Effect::get);
        op('i', "INST", Arg::two_lines, Effect::refused);
        op('j', "LONG_BINGET", Arg::fixed4, Effect::get);
        op('l', "LIST", Arg::none, Effect::collect, true);
        op(']', "EMPTY_LIST", Arg::none, Effect::leaf, true);
        op('o', "OBJ", Arg::none, Effect::refused);
        op('p', "PUT", Arg::decimal_line, Effect::put);
        op('q', "BINPUT", Arg::fixed1, Effect::put);
        op('r', "LONG_BINPUT", Arg::fixed4, Effect::put);
        op('s', "SETITEM", Arg::none, Effect::add2);
        op('t', "TUPLE", Arg::none, Effect::collect);
        op(')', "EMPTY_TUPLE", Arg::none, Effect::leaf);
        op('u', "SETITEMS", Arg::none, Effect::extend);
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
        op('B', "BINBYTES", Arg::length4, Effect::text);
        op('C', "SHORT_BINBYTES", Arg::length1, Effect::text);
        op(0x8c, "SHORT_BINUNICODE", Arg::length1, Effect::text);
        op(0x8d, "BINUNICODE8", Arg::length8, Effect::text);
        op(0x8e, "BINBYTES8", Arg::length8, Effect::text);
        op(0x8f, "EMPTY_SET", Arg::none, Effect::leaf, true);
        op(0x90, "ADDITEMS", Arg::none, Effect::extend);
        op(0x91, "FROZENSET", Arg::none, Effect::collect);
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

void PickleCheck::push_new(std::uint64_t elements, bool container) {
    if (elements > limit(pos_)) refuse_size();
    stack_.push_back(unnamed(elements, container));
}

std::int64_t PickleCheck::container_on_top() {
    const std::int64_t top = top_value();
    if (top < mark) {
        if (!is_container(top)) refuse("only a list, dict or set takes items");
        values_.push_back({elements_of(top), false});
        stack_.back() = static_cast<std::int64_t>(values_.size() - 1);
    }
    return stack_.back();
}

std::int64_t PickleCheck::memo_entry() {
    // A value that cannot take items is remembered by its count; a container by its id,
    // so that items added to it later count wherever the memo repeats it.
    return is_container(top_value()) ? container_on_top() : stack_.back();
}

void PickleCheck::grow(std::int64_t value, std::uint64_t elements) {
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

std::uint64_t PickleCheck::take_value(bool place) {
    const std::int64_t top = top_value();
    stack_.pop_back();
    if (top < mark) return elements_of(top);
    Value& v = values_[static_cast<std::size_t>(top)];
    if (place) v.placed = true;
    return v.elements;
}

std::int64_t PickleCheck::top_value() const {
    if (stack_.empty() || stack_.back() == mark) refuse("no value to work on");
    return stack_.back();
}

std::uint64_t PickleCheck::take_to_mark(bool place) {
    // Many items of up to limit() elements each: the sum stops at limit() + 1, which is
    // refused all the same, so that it cannot wrap.
    const std::uint64_t cap = limit(pos_) + 1;
    std::uint64_t total = 0;
    while (!stack_.empty() && stack_.back() != mark) total = std::min(cap, total + take_value(place));
    if (stack_.empty()) refuse("no mark");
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
            case Effect::leaf: push_new(1, op.container); break;
            case Effect::text: push_new(1 + a.bytes / 64, false); break;
            case Effect::mark: stack_.push_back(mark); break;
            case Effect::pop:
                if (stack_.empty()) refuse("nothing to pop");
                stack_.pop_back();
                break;
            case Effect::pop_mark: take_to_mark(false); break;
            case Effect::collect: {
                push_new(1 + take_to_mark(true), op.container);
                break;
            }
            case Effect::extend: {
                const std::uint64_t items = take_to_mark(true);
                grow(container_on_top(), items);
                break;
            }
            case Effect::add1:
            case Effect::add2: {
                std::uint64_t items = take_value(true);
                if (op.effect == Effect::add2) items += take_value(true);
                grow(container_on_top(), items);
                break;
            }
            case Effect::tuple1:
            case Effect::tuple2:
            case Effect::tuple3: {
                const int n = op.effect == Effect::tuple1 ? 1 : op.effect == Effect::tuple2 ? 2 : 3;
                std::uint64_t items = 0;
                for (int i = 0; i < n; ++i) items += take_value(true);
                push_new(1 + items, false);
                break;
            }
            case Effect::reduce: {
                const std::uint64_t arguments = take_value(true);
                take_value(false);  // the callable, which find_class admitted
                push_new(1 + arguments, false);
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
