#pragma once
// A pickle (protocol 4) written opcode by opcode into a sink, byte for byte what the
// interpreter's own pickler writes for the same values, so that a large dict can be written
// without being built. The caller walks its values in the pickler's order and says which
// objects the pickler would have met before (its memo holds objects by identity); this class
// numbers the memo and cuts the stream into frames as the pickler does:
//
// - A frame is opened by the first write after the last one closed: FRAME and its 8-byte
//   length, then the opcodes. At the start of every object (begin_object), a frame of at
//   least 64 KiB is closed and handed to the sink. A closed frame of fewer than 4 bytes
//   loses its header.
// - The bytes of a str of 64 KiB or more are written outside any frame: the open frame is
//   closed, the str's opcode and length and its bytes follow unframed.
// - A dict is EMPTY_DICT MEMOIZE, then its items: one item as key value SETITEM; more in
//   batches of 1000, each MARK key value ... SETITEMS, and when the count is a multiple of
//   1000 an empty MARK SETITEMS after the last. A list likewise (EMPTY_LIST MEMOIZE; one
//   item as item APPEND; batches of 1000 as MARK item ... APPENDS, no empty batch).
//
// Plain C++: the sink is the caller's, and nothing here touches the interpreter.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tallyrank::persist {

/// The pickler refuses a memo reference beyond 32 bits.
struct MemoTooLarge : std::runtime_error {
    MemoTooLarge() : std::runtime_error("memo id too large for LONG_BINGET") {}
};

class PickleStream {
public:
    using Memo = std::uint64_t;
    static constexpr Memo unmemoized = std::numeric_limits<Memo>::max();
    static constexpr std::size_t batch = 1000;

    /// `sink(data, size)` receives the stream in order, a closed frame (or unframed bytes) at
    /// a time.
    explicit PickleStream(std::function<void(const char*, std::size_t)> sink);

    /// PROTO 4; framing starts after it.
    void start();
    /// STOP, then the last frame is closed and handed over.
    void finish();

    /// Every object starts here: a frame of 64 KiB or more is closed first.
    void begin_object();

    // Objects that the pickler never memoizes.
    void float_value(double x);
    void int_value(std::uint64_t x);

    /// A str that the pickler meets for the first time: its UTF-8 bytes, then MEMOIZE. Returns
    /// its memo number.
    Memo str_value(std::string_view utf8);
    /// An object met before, by its memo number.
    void memo_get(Memo id);

    /// EMPTY_DICT MEMOIZE / EMPTY_LIST MEMOIZE.
    void empty_dict();
    void empty_list();
    /// The batching opcodes around item `i` of a container of `size` items: MARK before the
    /// first item of a batch; after an item, SETITEM(S) for a dict or APPEND(S) for a list
    /// where a batch ends.
    void item_before(std::size_t i, std::size_t size);
    void dict_item_after(std::size_t i, std::size_t size);
    void list_item_after(std::size_t i, std::size_t size);

private:
    void write(const char* data, std::size_t size);
    void write_byte(char op) { write(&op, 1); }
    void memoize();
    void commit_frame();
    void flush();

    std::function<void(const char*, std::size_t)> sink_;
    std::string buffer_;
    bool framing_ = false;
    std::size_t frame_start_ = npos;  // where the open frame's header lies in buffer_
    Memo next_memo_ = 0;
    static constexpr std::size_t npos = std::numeric_limits<std::size_t>::max();
};

}  // namespace tallyrank::persist
