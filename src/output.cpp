/*
 * Collects bytes in one growing buffer and hands them to the sink in the order they were written.
 * Writers claim room, fill it and commit it; flush() passes on what is committed and empties the
 * buffer. A sink that takes fewer bytes than offered sets failed_, which is never cleared, so
 * later flushes throw without calling it.
 */
#include "output.hpp"

#include <cstring>
#include <new>

#include "platform.hpp"
#include "poison.hpp"
#include "scope_exit.hpp"

namespace zembal {

// Writers into claimed room (the line loop, the wrapper) copy in fixed blocks that run past
// their bytes, within the room they claim, which commit() asserts; poisoning the rest makes a
// broken bound a sanitizer report instead of a silent write into the next claim.
void Output::poisonSpareRoom() {
    if (buffer_) {
        poisonRoom(buffer_.get() + size_, capacity_ - size_);
    }
}

Output& Output::standard() {
    static Output output(platform::writeStandardOutput);
    return output;
}

void Output::dropHeld() {
    size_ = 0;
    poisonSpareRoom();
}

void Output::write(const char* data, std::size_t size) {
    // takeFrom() passes a null pointer with size 0 when `from` has never grown.
    if (size == 0) {
        return;
    }
    std::memcpy(claim(size), data, size);
    commit(size);
}

void Output::writeLine(std::string_view text) {
    char* room = nullptr;
    try {
        room = claim(text.size() + 1);
    } catch (const std::bad_alloc&) {
        writeLineThrough(text);
        return;
    }
    std::memcpy(room, text.data(), text.size());
    room[text.size()] = '\n';
    commit(text.size() + 1);
}

void Output::writeLineThrough(std::string_view text) {
    flush();
    const char newline = '\n';
    const std::size_t taken = sink_(text.data(), text.size());
    const std::size_t closed = taken == text.size() ? sink_(&newline, 1) : 0;
    accepted_ += taken + closed;
    if (closed != 1) {
        failed_ = true;
        throw OutputFailed();
    }
}

void Output::grow(std::size_t size) {
    std::size_t capacity = capacity_ == 0 ? 64 * 1024 : 2 * capacity_;
    // With 60000 of 65536 bytes held, a claim of 100000 finds only 71072 free after doubling, so
    // the capacity becomes exactly 160000.
    if (capacity - size_ < size) {
        capacity = size_ + size;
    }
    resize(capacity);
    ++growths_;
}

void Output::reserve(std::size_t more) {
    if (more > capacity_ - size_) {
        resize(size_ + more);
    }
}

void Output::resize(std::size_t capacity) {
    // Allocated before any member changes: if this throws, the held bytes stay intact and
    // writeLine() can still flush them.
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (size_ > 0) {
        std::memcpy(grown.get(), buffer_.get(), size_);
    }
    buffer_ = std::move(grown);
    capacity_ = capacity;
    poisonSpareRoom();
}

void Output::flush() {
    if (failed_) {
        size_ = 0;
        poisonSpareRoom();
        throw OutputFailed();
    }
    if (size_ == 0) {
        return;
    }
    const std::size_t taken = sink_(buffer_.get(), size_);
    accepted_ += taken;
    const bool written = taken == size_;
    // Dropped even after a short write, so that bytes the sink already took are not offered again.
    dropHeld();
    if (!written) {
        failed_ = true;
        throw OutputFailed();
    }
}

void Output::takeFrom(Output& from, bool now) {
    const auto emptied = onScopeExit([&from] { from.dropHeld(); });
    if (!now) {
        write(from.buffer_.get(), from.size_);
        return;
    }
    // Keeps the bytes in order, and throws before `from` reaches a sink that has failed.
    flush();
    if (from.size_ > 0) {
        const std::size_t taken = sink_(from.buffer_.get(), from.size_);
        accepted_ += taken;
        if (taken != from.size_) {
            failed_ = true;
            throw OutputFailed();
        }
    }
}

}  // namespace zembal
