/*
 * Encodes values handed over one at a time as pickle opcodes, gathers them in buffer_ and passes
 * them to sink_ in order. Opcodes go through write(), which opens a frame when none is open;
 * commit_frame() fills in the length later, and only then may flush() empty the buffer, because
 * frame_start_ is an offset into it. The caller runs start() first and finish() last, and calls
 * begin_object() before each object so that frames are cut between objects.
 */
#include "persist/pickle_stream.hpp"

#include <cstring>

namespace tallyrank::persist {
namespace {

// Opcodes of pickle protocol 4.
constexpr char PROTO = '\x80', FRAME = '\x95', STOP = '.', MARK = '(', EMPTY_DICT = '}', EMPTY_LIST = ']',
               SETITEM = 's', SETITEMS = 'u', APPEND = 'a', APPENDS = 'e', BINFLOAT = 'G', BININT = 'J',
               BININT1 = 'K', BININT2 = 'M', LONG1 = '\x8a', SHORT_BINUNICODE = '\x8c', BINUNICODE = 'X',
               BINUNICODE8 = '\x8d', MEMOIZE = '\x94', BINGET = 'h', LONG_BINGET = 'j';

constexpr std::size_t frame_header = 9;          // FRAME and an 8-byte length
constexpr std::size_t frame_target = 64 * 1024;  // a frame closes at the first object past this
constexpr std::size_t frame_min = 4;             // a shorter frame is written without its header

// Writes `x` to out[0, n), least significant byte first; returns n.
std::size_t little_endian(char* out, std::uint64_t x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((x >> (8 * i)) & 0xff);
    return n;
}

}  // namespace

PickleStream::PickleStream(std::function<void(const char*, std::size_t)> sink) : sink_(std::move(sink)) {
    // The slack is for the object that carries a frame past the target; a larger one makes the
    // buffer grow.
    buffer_.reserve(frame_target + 256);
}

// PROTO goes out while framing_ is still false, so that it lies before the first frame and is not
// counted in its length.
void PickleStream::start() {
    const char header[2] = {PROTO, 4};
    write(header, 2);
    framing_ = true;
}

void PickleStream::finish() {
    // STOP comes before commit_frame() so that the last frame's length includes it.
    write_byte(STOP);
    commit_frame();
    flush();
}

void PickleStream::begin_object() {
    if (!framing_ || frame_start_ == npos) return;
    if (buffer_.size() - frame_start_ - frame_header >= frame_target) {
        commit_frame();
        flush();
    }
}

void PickleStream::write(const char* data, std::size_t size) {
    if (framing_ && frame_start_ == npos) {
        // The length is known only when the frame closes, so nine zero bytes hold the header's
        // place until commit_frame().
        frame_start_ = buffer_.size();
        buffer_.append(frame_header, '\0');
    }
    buffer_.append(data, size);
}

void PickleStream::commit_frame() {
    if (!framing_ || frame_start_ == npos) return;
    const std::size_t length = buffer_.size() - frame_start_ - frame_header;
    if (length >= frame_min) {
        buffer_[frame_start_] = FRAME;
        little_endian(&buffer_[frame_start_ + 1], length, 8);
    } else {
        // A pickle that ends in a str of 64 KiB leaves just MEMOIZE and STOP here: 2 bytes, which
        // move down over the reserved nine.
        buffer_.erase(frame_start_, frame_header);
    }
    frame_start_ = npos;
}

void PickleStream::flush() {
    if (!buffer_.empty()) sink_(buffer_.data(), buffer_.size());
    buffer_.clear();
}

void PickleStream::memoize() {
    write_byte(MEMOIZE);
    // MEMOIZE carries no number; the reader takes the next free one. The count must therefore
    // advance with every MEMOIZE, or later memo_get() calls would name the wrong object.
    ++next_memo_;
}

void PickleStream::float_value(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    char op[9] = {BINFLOAT};
    // 1.0 becomes 3f f0 and six zero bytes after the opcode.
    for (int i = 0; i < 8; ++i) op[1 + i] = static_cast<char>((bits >> (8 * (7 - i))) & 0xff);  // big-endian
    write(op, sizeof op);
}

void PickleStream::int_value(std::uint64_t x) {
    char op[5];
    if (x < 0x100) {
        op[0] = BININT1;
        write(op, 1 + little_endian(op + 1, x, 1));
    } else if (x < 0x10000) {
        op[0] = BININT2;
        write(op, 1 + little_endian(op + 1, x, 2));
    } else if (x <= 0x7fffffff) {
        // BININT is read back as a signed 32-bit number, hence the upper limit of 0x7fffffff.
        op[0] = BININT;
        write(op, 1 + little_endian(op + 1, x, 4));
    } else {
        // Two's complement, least significant byte first, with room for the sign bit:
        // bit_length / 8 + 1 bytes.
        std::size_t bits = 0;
        for (std::uint64_t rest = x; rest != 0; rest >>= 1) ++bits;
        // 0x80000000 has 32 bits, so n is 5 and the bytes are 00 00 00 80 00; with four bytes it
        // would be read as negative.
        const std::size_t n = bits / 8 + 1;
        char long_op[11] = {LONG1, static_cast<char>(n)};
        // A 64-bit value gives n = 9. The ninth byte is set to zero directly, since shifting a
        // 64-bit integer by 64 is undefined.
        for (std::size_t i = 0; i < n; ++i) long_op[2 + i] = i < 8 ? static_cast<char>((x >> (8 * i)) & 0xff) : 0;
        write(long_op, 2 + n);
    }
}

PickleStream::Memo PickleStream::str_value(std::string_view utf8) {
    char header[9];
    std::size_t size;
    if (utf8.size() <= 0xff) {
        header[0] = SHORT_BINUNICODE;
        size = 1 + little_endian(header + 1, utf8.size(), 1);
    } else if (utf8.size() <= 0xffffffffu) {
        header[0] = BINUNICODE;
        size = 1 + little_endian(header + 1, utf8.size(), 4);
    } else {
        header[0] = BINUNICODE8;
        size = 1 + little_endian(header + 1, utf8.size(), 8);
    }
    if (utf8.size() >= frame_target) {
        // Large data bypasses the frames: the open frame closes, and header and data follow
        // unframed.
        commit_frame();
        // Cleared only after commit_frame(), which does nothing while framing_ is false.
        framing_ = false;
        write(header, size);
        // Buffered bytes and the str's header must reach the sink before its data, which skips
        // buffer_ and so is not copied there.
        flush();
        sink_(utf8.data(), utf8.size());
        framing_ = true;
    } else {
        write(header, size);
        write(utf8.data(), utf8.size());
    }
    const Memo id = next_memo_;
    memoize();
    return id;
}

void PickleStream::memo_get(Memo id) {
    char op[5];
    if (id < 0x100) {
        op[0] = BINGET;
        write(op, 1 + little_endian(op + 1, id, 1));
    } else if (id <= 0xffffffffu) {
        op[0] = LONG_BINGET;
        write(op, 1 + little_endian(op + 1, id, 4));
    } else {
        // Thrown before anything is written; `unmemoized` passed as an id ends here too.
        throw MemoTooLarge();
    }
}

void PickleStream::empty_dict() {
    write_byte(EMPTY_DICT);
    memoize();
}

void PickleStream::empty_list() {
    write_byte(EMPTY_LIST);
    memoize();
}

void PickleStream::item_before(std::size_t i, std::size_t size) {
    if (size > 1 && i % batch == 0) write_byte(MARK);
}

// With 2500 items SETITEMS follows indexes 999, 1999 and 2499; with 2000 it follows 999 and 1999,
// then comes the empty batch. Expects item_before() to have been called with the same i and size.
void PickleStream::dict_item_after(std::size_t i, std::size_t size) {
    if (size == 1) {
        write_byte(SETITEM);
        return;
    }
    if ((i + 1) % batch == 0 || i + 1 == size) write_byte(SETITEMS);
    // The pickler goes on while a batch was full, so a count that is a multiple of the
    // batch ends with an empty one.
    if (i + 1 == size && size % batch == 0) {
        write_byte(MARK);
        write_byte(SETITEMS);
    }
}

void PickleStream::list_item_after(std::size_t i, std::size_t size) {
    if (size == 1) {
        write_byte(APPEND);
        return;
    }
    if ((i + 1) % batch == 0 || i + 1 == size) write_byte(APPENDS);
}

}  // namespace tallyrank::persist
