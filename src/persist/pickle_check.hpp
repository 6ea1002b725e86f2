#pragma once
// A check of a pickle stream before the interpreter builds anything from it: only the
// opcodes that make built-in values, and an upper bound on what they make. Plain C++: the
// stream is walked opcode by opcode and no value is built.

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
///    that holds itself is refused by this).
class PickleCheck {
public:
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
    // A stack or memo entry is the id of a value in values_ (0 and up), the mark, or a
    // value that nothing refers to by id, held as its element count and whether it is a
    // container (below the mark). Most values (numbers, strings, items placed at once)
    // then need no entry in values_; a container gets one when it takes items or enters
    // the memo.
    static constexpr std::int64_t mark = -1;
    static std::int64_t unnamed(std::uint64_t elements, bool container) {
        return mark - 1 - static_cast<std::int64_t>(2 * elements + container);
    }
    static std::uint64_t elements_of(std::int64_t entry) { return static_cast<std::uint64_t>(mark - 1 - entry) / 2; }
    static bool is_container(std::int64_t entry) { return entry >= 0 || (mark - 1 - entry) % 2 == 1; }

    /// The top entry; refuses a mark or an empty stack.
    std::int64_t top_value() const;
    /// The id of the container on top, entering it in values_ first if it has none;
    /// refuses a value that is no container.
    std::int64_t container_on_top();
    /// The memo entry of the top value.
    std::int64_t memo_entry();
    /// Pushes a new value of `elements` elements.
    void push_new(std::uint64_t elements, bool container);
    /// Pops the top value (`place`: into another value) and returns its element count.
    std::uint64_t take_value(bool place);
    /// Pops the values above the top mark, and the mark; returns their element counts' sum.
    std::uint64_t take_to_mark(bool place);
    void grow(std::int64_t value, std::uint64_t elements);
    [[noreturn]] void refuse_size() const;
    [[noreturn]] void refuse(const std::string& why) const;

    std::size_t seen_ = 0;                 // bytes given to the last scan()
    std::size_t pos_ = 0;                  // start of the next opcode
    std::size_t opcode_at_ = 0;            // start of the opcode being checked, for messages
    const char* opcode_ = "";              // its name, for messages
    std::vector<std::int64_t> stack_;      // entries, as above
    std::vector<std::int64_t> memo_;       // value ids
    struct Value {
        std::uint64_t elements;  // counted, repeats included
        bool placed;             // in another value already
    };
    std::vector<Value> values_;
};

}  // namespace tallyrank::persist
