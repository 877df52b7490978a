#include "output.hpp"

#include <cstring>

#include "platform.hpp"
#include "poison.hpp"

namespace zembal {

// Writers into claimed room (the line loop, the wrapper) copy in fixed blocks that run past
// their bytes, by bounds they assert; poisoning the rest makes a broken bound a sanitizer
// report instead of a silent write into the next claim.
void Output::poisonSpareRoom() {
    if (buffer_) {
        poisonRoom(buffer_.get() + size_, capacity_ - size_);
    }
}

Output& Output::standard() {
    static Output output(platform::writeStandardOutput);
    return output;
}

void Output::write(const char* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    std::memcpy(claim(size), data, size);
    commit(size);
}

void Output::writeLine(const std::string& text) {
    char* room = claim(text.size() + 1);
    std::memcpy(room, text.data(), text.size());
    room[text.size()] = '\n';
    commit(text.size() + 1);
}

void Output::grow(std::size_t size) {
    std::size_t capacity = capacity_ == 0 ? 64 * 1024 : 2 * capacity_;
    if (capacity - size_ < size) {
        capacity = size_ + size;
    }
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
        throw OutputError();
    }
    if (size_ == 0) {
        return;
    }
    const bool written = sink_(buffer_.get(), size_);
    size_ = 0;
    poisonSpareRoom();
    if (!written) {
        failed_ = true;
        throw OutputError();
    }
}

}  // namespace zembal
