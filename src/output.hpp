// Buffered output. Bytes collect in memory and reach the sink only on flush(); the line loop
// flushes before every read, and every run flushes before it ends.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "failures.hpp"
#include "poison.hpp"

namespace zembal {

class Output {
public:
    // Takes bytes on flush(); returns how many it took, fewer than `size` where it could not
    // take them all.
    using Sink = std::function<std::size_t(const char* data, std::size_t size)>;

    explicit Output(Sink sink) : sink_(std::move(sink)) {}

    // The program's standard output.
    static Output& standard();

    void write(const char* data, std::size_t size);
    // Writes `text` and a newline. Where there is no memory for them in the buffer, as when the
    // run answers that it has none, they are written straight to the sink after what the buffer
    // holds.
    void writeLine(std::string_view text);

    // Room for `size` more bytes at the end of the buffer, to fill and then commit() at most
    // `size` of; what is not committed is never written. Under AddressSanitizer only the claimed
    // room may be touched: the rest of the buffer's spare room is poisoned.
    char* claim(std::size_t size) {
        if (size > capacity_ - size_) {
            grow(size);
        }
        char* const room = buffer_.get() + size_;
        unpoisonRoom(room, size);
#ifndef NDEBUG
        claimed_ = size;
#endif
        return room;
    }
    void commit(std::size_t size) {
        assert(size <= claimed_ && "a commit within the room claimed");
        size_ += size;
#ifndef NDEBUG
        claimed_ = 0;
#endif
        poisonSpareRoom();
    }

    // Hands every buffered byte to the sink. Throws OutputFailed when the sink fails; from then
    // on every flush drops what was written since and throws again.
    void flush();

    // Makes room for `more` bytes behind those it holds, so that writes and claims up to there
    // allocate nothing. Throws std::bad_alloc when there is no memory for it.
    void reserve(std::size_t more);

    // Moves every byte that `from` holds behind the bytes this output holds, and leaves `from`
    // empty with its room kept: where `now`, all of them reach the sink at once, as write() and
    // flush() would take them, but without a copy; otherwise they are copied, for the next flush.
    void takeFrom(Output& from, bool now);

    // How many times the buffer has grown: never, for writes within what reserve() made room for.
    std::size_t growths() const {
        return growths_;
    }

    // The bytes held, written but not yet handed to the sink.
    const char* held() const {
        return buffer_.get();
    }
    std::size_t heldSize() const {
        return size_;
    }
    // Drops the bytes held, which another way has written.
    void dropHeld();

    // The bytes the sink has taken, all told: those before a failure included.
    uint64_t accepted() const {
        return accepted_;
    }

private:
    // Makes room for `size` more bytes.
    void grow(std::size_t size);
    void writeLineThrough(std::string_view text);
    // Moves the buffered bytes into a new buffer of `capacity` bytes, `size_` or more.
    void resize(std::size_t capacity);

    // Marks everything behind the buffered bytes as out of bounds for AddressSanitizer.
    void poisonSpareRoom();

    Sink sink_;
    std::unique_ptr<char[]> buffer_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t growths_ = 0;
    uint64_t accepted_ = 0;
    bool failed_ = false;
#ifndef NDEBUG
    std::size_t claimed_ = 0;  // the room of the last claim, which a commit may not pass
#endif
};

}  // namespace zembal
