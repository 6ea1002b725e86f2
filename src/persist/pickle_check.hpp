#pragma once
// A check of a pickle stream before the interpreter builds anything from it: only the
// opcodes that make built-in values, and an upper bound on what they make. Plain C++: the
// stream is walked opcode by opcode and no value is built.

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tallyrank::persist {

struct RefusedPickle : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// Walks a pickle that arrives in pieces: scan() is called with all the bytes so far and
/// resumes at the first opcode it has not finished. Throws RefusedPickle, naming the byte
/// offset, unless
///  - every opcode builds built-in values: no class instance (BUILD, INST, OBJ, NEWOBJ),
///    no extension code, persistent id, out-of-band buffer or DUP; GLOBAL and REDUCE pass
///    (protocols 0 to 2 write bytes through them) and the unpickler's find_class decides;
///  - memo indices are dense: a PUT names at most the next free slot, a GET a filled one
///    (the interpreter sizes its memo by the largest index, so one large index would
///    allocate gigabytes);
///  - the value built, counting each element again every time a memo reference repeats
///    it, has at most limit(size) elements, where a str or bytes of n bytes counts
///    1 + n / 64 and `size` is the number of bytes read so far. Each element costs the
///    loader a bounded amount of memory and time, so a file cannot make it do far more
///    than its size warrants. Counts are exact because a value may not change once it is
///    placed in another (a writer completes every value before it uses it, so only a value
///    that holds itself is refused by this);
///  - the bytes that REDUCE makes, summed over the whole stream, are at most `size`. The
///    two callables find_class admits make bytes from a str argument (at most one byte per
///    byte of it), and a writer spells that str out in the file for every bytes value it
///    writes; without this bound one str in the memo could be turned into new bytes again
///    and again, each copy left on the stack, counted in no value;
///  - every dict key and set member is a str or bytes: the interpreter hashes those with a
///    key chosen at random when it starts, so a file cannot choose keys that collide (an
///    int, float or tuple hashes the same in every process: ints that are multiples of
///    2^61 - 1 all hash to 0, and n of them take n^2 / 2 comparisons to insert). Model and
///    corpus files have str keys only.
class PickleCheck {
public:
    // What a value is, as far as the check needs to know.
    enum class Kind : std::uint8_t {
        mark,
        other,  // a number, None, a bool, a tuple, a global, a bytearray
        key,    // a str or bytes: hashed with the interpreter's random key
        list,
        dict,
        set,
    };
    // Which of the values above a mark a collecting opcode hashes.
    enum class Hashed { none, even, all };

    /// Returns true once STOP has been read; false when `data` ends inside an opcode (call
    /// again with more bytes, or refuse_truncated() at the end of the file).
    bool scan(std::string_view data);

    /// The refusal for a stream that ends before STOP.
    [[noreturn]] void refuse_truncated() const;

    /// Bytes up to and including STOP, once scan() has returned true.
    std::size_t size() const { return pos_; }

    /// 2^20 + 16 * size: no file of up to 64 KiB is refused for the size of its value.
    static std::uint64_t limit(std::uint64_t size) { return (std::uint64_t{1} << 20) + 16 * size; }

private:
    // A stack or memo entry. Most values (numbers, strings, items placed at once) are held
    // by their element count alone; a container gets an id in values_ when it takes items
    // or enters the memo, so that items added later count wherever the memo repeats it.
    struct Entry {
        std::uint64_t amount = 0;  // the element count, or the id of a named container
        std::uint64_t text : 59;   // bytes of the str or bytes it is (a tuple: its items')
        std::uint64_t named : 1;
        std::uint64_t kind : 4;
        Kind what() const { return static_cast<Kind>(kind); }
        bool container() const { return what() == Kind::list || what() == Kind::dict || what() == Kind::set; }
    };
    static constexpr std::uint64_t text_cap = (std::uint64_t{1} << 59) - 1;
    static Entry entry(Kind kind, std::uint64_t elements, std::uint64_t text = 0) {
        Entry e;
        e.amount = elements;
        e.text = std::min(text, text_cap);
        e.named = 0;
        e.kind = static_cast<std::uint64_t>(kind);
        return e;
    }
    // Elements and text of values taken off the stack; both stop at their caps.
    struct Taken {
        std::uint64_t elements = 0;
        std::uint64_t text = 0;
    };

    /// The top entry; refuses a mark or an empty stack.
    Entry& top_value();
    /// The id of the container on top, entering it in values_ first if it has none;
    /// refuses a value that is no container.
    std::uint64_t container_on_top();
    /// The memo entry of the top value.
    Entry memo_entry();
    /// Pushes a new value of `elements` elements.
    void push_new(std::uint64_t elements, Kind kind, std::uint64_t text = 0);
    /// Pops the top value (`place`: into another value).
    Taken take_value(bool place);
    /// Pops the values above the top mark, and the mark; `hashed` says which of them must
    /// be keys (counted from the mark: even positions are a dict's keys).
    Taken take_to_mark(bool place, Hashed hashed);
    /// Offset in stack_ of the top mark; refuses a stack without one.
    std::size_t top_mark() const;
    void require_key(const Entry& e) const;
    void grow(std::uint64_t value, std::uint64_t elements);
    [[noreturn]] void refuse_size() const;
    [[noreturn]] void refuse(const std::string& why) const;

    std::size_t seen_ = 0;                 // bytes given to the last scan()
    std::size_t pos_ = 0;                  // start of the next opcode
    std::size_t opcode_at_ = 0;            // start of the opcode being checked, for messages
    const char* opcode_ = "";              // its name, for messages
    std::uint64_t reduced_ = 0;            // bytes REDUCE made so far
    std::vector<Entry> stack_;
    std::vector<Entry> memo_;
    struct Value {
        std::uint64_t elements;  // counted, repeats included
        bool placed;             // in another value already
    };
    std::vector<Value> values_;
};

}  // namespace tallyrank::persist
