// The line loop reads the input in large blocks and cuts them into lines in place. Each block
// read is scanned once into bit maps of its newlines and of its stops (blanks and NUL bytes):
// the lines are found in the newline map and the wrapper finds the breaks in the stop map, with
// bit operations instead of a search byte by byte. A line that comes back unchanged is copied in
// blocks of COPY_BLOCK bytes, most lines in one.
//
// Output is flushed before every read, not after every line: the lines in hand are written in
// one go. A read takes what the source has ready, so each line's output is on standard output
// before the program can wait for the next line, and a slow source, such as a terminal or
// `tail -f`, sees every line answered at once.
//
// Memory stays bounded whatever the input: a line that would be wrapped is held whole, but no
// line longer than LONGEST_WRAPPABLE_LINE can be, so the loop fails it as soon as it is known to
// be that long; a line that comes back unchanged (a negative minimum) is written as it arrives.
#include "lineloop.hpp"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "failures.hpp"
#include "poison.hpp"
#include "scan.hpp"
#include "scope_exit.hpp"
#include "wrap.hpp"

namespace zembal {
namespace {

// A partial line is held over from one read to the next only while it is shorter than this: a
// line that would be wrapped fails before (longestWrappableLine), and one that comes back
// unchanged is written as it arrives from here on. So every read gets at least this much room.
// In bytes 128 KiB; in the other modes, whose lines may be longer, 64 KiB past the longest,
// rounded up to 4 KiB.
constexpr std::size_t BYTES_HELD_LINE_LIMIT = 128 * 1024;
constexpr std::size_t heldLineLimit(CountingMode mode) {
    constexpr std::size_t PAGE = 4096;
    return mode == CountingMode::BYTES
               ? BYTES_HELD_LINE_LIMIT
               : (longestWrappableLine(mode) + 64 * 1024 + PAGE - 1) / PAGE * PAGE;
}
static_assert(LONGEST_WRAPPABLE_LINE < BYTES_HELD_LINE_LIMIT,
              "a line too long to wrap is never held");
// Room for a held line and the next read behind it. The held line is moved to the front by whole
// blocks, so that its maps move with it word by word: it starts within the first SCAN_BLOCK bytes.
constexpr std::size_t bufferSize(CountingMode mode) {
    return 2 * heldLineLimit(mode) + SCAN_BLOCK;
}
// Reads take at most this much room while the line in hand is short, as in bytes, whatever the
// mode: a longer read would only make the text's blocks larger than the caches.
constexpr std::size_t BYTES_BUFFER_SIZE = bufferSize(CountingMode::BYTES);

// The newline map's words that the line loop reads past the word of its last newline: it takes
// the newlines up to 64 bytes ahead without a branch (LineCursor::nextNewline).
constexpr std::size_t NEWLINE_READ_AHEAD_WORDS = 64 / SCAN_BLOCK;

// The fast path's bounds: what the blocks read and write past the bytes they own.
//
// Input: the bytes in hand end at `end`, where the sentinel newline stands. From `end` on, the
// scan of the sentinel's block reads up to SCAN_BLOCK bytes, the copy of an unchanged line up to
// COPY_BLOCK and the wrapper up to WRAP_SLACK (no line ends past `end`). Every byte of the input
// buffer past that pad is poisoned for AddressSanitizer.
constexpr std::size_t INPUT_PAD = std::max({SCAN_BLOCK, COPY_BLOCK, WRAP_SLACK});
// Output: framing a line writes a newline, the line's text and a newline, and the text's copy
// writes up to COPY_BLOCK (an unchanged line) or WRAP_SLACK (a wrapped one) bytes past the text,
// into the closing newline and beyond. Every claim on the output has this much more room.
constexpr std::size_t OUTPUT_PAD = std::max(COPY_BLOCK, WRAP_SLACK);
// Maps: the words up to the sentinel's, and behind it the words that the line loop and the
// wrapper read ahead.
constexpr std::size_t mapWords(CountingMode mode) {
    return bufferSize(mode) / SCAN_BLOCK + 1 +
           std::max(NEWLINE_READ_AHEAD_WORDS, StopMap::READ_AHEAD_WORDS);
}
static_assert(bufferSize(CountingMode::COLUMNS) % SCAN_BLOCK == 0 &&
                  bufferSize(CountingMode::CHARACTERS) % SCAN_BLOCK == 0 &&
                  BYTES_BUFFER_SIZE % SCAN_BLOCK == 0,
              "the sentinel's word is the buffer's size / SCAN_BLOCK");
static_assert(INPUT_PAD <= BYTES_HELD_LINE_LIMIT, "the pad stays a small part of the buffer");

// The room that framing the lines in `inputBytes` bytes of input takes, the pad included: a line
// of n bytes gives a newline, at most wrappedLengthBound(n) bytes and a newline, which for every
// line with its newline is at most wrappedLengthBound(n + 1), and for a last line without one two
// bytes more.
constexpr std::size_t framedRoom(std::size_t inputBytes) {
    return wrappedLengthBound(inputBytes) + 2 + OUTPUT_PAD;
}

// Every line is written framed: a newline before its text and one after it. So the output begins
// with an empty line, and one stands between the texts of two lines.
constexpr char LINE_OPENING = '\n';
constexpr char LINE_CLOSING = '\n';

// Writes a line framed at `to`: the opening, the text that `writeText(to)` writes there and
// counts, and the closing; returns the end of what it wrote.
template <typename WriteText>
inline char* writeFramed(char* to, const WriteText& writeText) {
    *to++ = LINE_OPENING;
    to += writeText(to);
    *to++ = LINE_CLOSING;
    return to;
}

// Writes the wrapped line framed at `to`, which has room for framedRoom(length) bytes, and
// returns the end of what it wrote. Throws what the wrapper throws. The line starts at byte
// `lineStart` of the input in hand, whose stops `stopWords` maps.
inline char* frameLine(char* to, const char* line, std::size_t length, const MapWord* stopWords,
                       std::size_t lineStart, bool nulBytes, int16_t min, int16_t max) {
    return writeFramed(to, [&](char* text) {
        return wrapInto(line, length, StopMap{stopWords, lineStart, nulBytes}, min, max, text);
    });
}

// True when one of the `length` bytes at `line`, which are readable up to the next multiple of
// 8 bytes, is 0x80 or above. Eight bytes a step.
bool holdsHighByte(const char* line, std::size_t length) {
    constexpr uint64_t HIGH_BITS = 0x8080808080808080ull;
    std::size_t at = 0;
    for (; at + 8 <= length; at += 8) {
        uint64_t word;
        std::memcpy(&word, line + at, sizeof word);
        if ((word & HIGH_BITS) != 0) {
            return true;
        }
    }
    for (; at < length; ++at) {
        if (static_cast<unsigned char>(line[at]) >= 0x80) {
            return true;
        }
    }
    return false;
}

// How the lines of a run are wrapped: with `min` and `max`, in `mode`'s units, with `maps` to map
// a line's units in (for a mode other than bytes).
struct Wrapping {
    int16_t min;
    int16_t max;
    CountingMode mode;
    UnitMaps* maps;
};

// The input in hand and its maps. Bytes [begin, end) are still to be handled; a newline put at
// `end` (the sentinel) ends every line search there. Word k of the maps stands for bytes
// [SCAN_BLOCK * k, SCAN_BLOCK * (k + 1)) and is valid up to the sentinel's word.
struct InputBuffer {
    // The bytes start on a cache line. So the scan's blocks never straddle two lines, and a read
    // lands a whole number of blocks away from where its bytes sit in the file's pages, since
    // the bytes are moved by whole blocks: a kernel copy that lands 1 to 31 bytes past its
    // source's place in a page takes several times as long on some processors.
    static constexpr std::size_t ALIGNMENT = 64;
    static_assert(ALIGNMENT % SCAN_BLOCK == 0, "a block may not straddle two cache lines");
    static constexpr std::size_t allocated(CountingMode mode) {
        return bufferSize(mode) + INPUT_PAD + ALIGNMENT;
    }
    const CountingMode mode;
    const std::size_t size = bufferSize(mode);  // of the room for the input in hand
    // Not zero-filled: every byte is read in before it is looked at, and the maps are made as
    // it is; a run of a small input touches only the pages it uses.
    std::unique_ptr<char[]> bytes{new char[allocated(mode)]};
    // The offset in `bytes` of the aligned start, byte 0 of the input in hand.
    const std::size_t lead =
        (ALIGNMENT - reinterpret_cast<uintptr_t>(bytes.get()) % ALIGNMENT) % ALIGNMENT;
    std::unique_ptr<MapWord[]> newlines{new MapWord[mapWords(mode)]};
    std::unique_ptr<MapWord[]> stops{new MapWord[mapWords(mode)]};
    // The maps of the units (mapUnitBlocks), in a mode other than bytes; the columns in columns.
    std::unique_ptr<MapWord[]> conts{unitMapWords(mode, mode != CountingMode::BYTES)};
    std::unique_ptr<MapWord[]> columns{unitMapWords(mode, mode == CountingMode::COLUMNS)};
    std::unique_ptr<MapWord[]> awkward{unitMapWords(mode, mode != CountingMode::BYTES)};
    // Room to map a line's units in, in a mode other than bytes.
    std::unique_ptr<UnitMaps> unitMaps{
        mode == CountingMode::BYTES ? nullptr : new UnitMaps(heldLineLimit(mode))};
    std::size_t begin = 0;
    std::size_t end = 0;
    uint64_t passed = 0;     // the input's bytes moved out in front of byte 0, all handled
    bool nulBytes = false;   // a NUL byte has been read: a stop may be one
    bool highBytes = false;  // a byte of 0x80 or above has been read, in a mode other than bytes
    // The blocks [unitsMappedBegin, unitsMappedEnd) whose unit maps are made.
    std::size_t unitsMappedBegin = 0;
    std::size_t unitsMappedEnd = 0;

    explicit InputBuffer(CountingMode counting) : mode(counting) {
        poisonRoom(bytes.get(), lead);
        poisonPastPad();
    }
    InputBuffer(const InputBuffer&) = delete;
    InputBuffer& operator=(const InputBuffer&) = delete;
    ~InputBuffer() { unpoisonRoom(bytes.get(), allocated(mode)); }

    // Empties the buffer for another input; the maps are written anew as it is read.
    void clear() {
        begin = end = 0;
        passed = 0;
        nulBytes = false;
        highBytes = false;
        unitsMappedBegin = unitsMappedEnd = 0;
        poisonPastPad();
    }

    char* data() { return bytes.get() + lead; }
    const char* data() const { return bytes.get() + lead; }

    // Makes the unit maps of the line of bytes [lineStart, lineEnd), up to the newline or the
    // sentinel at lineEnd, where they are not made: a block of ASCII lines never is. The blocks
    // mapped are a run, extended where a line begins in it or right behind it, and begun anew
    // elsewhere.
    void mapUnitsOf(std::size_t lineStart, std::size_t lineEnd) {
        mapUnitBlocksTo(lineStart / SCAN_BLOCK, lineEnd / SCAN_BLOCK);
    }

    // The room for the next read, behind the bytes in hand: readRoomSize() bytes, at least the
    // held line limit. What is read there counts once mapFrom() has mapped it.
    char* readRoom() {
        unpoisonRoom(data() + end, size + INPUT_PAD - end);
        return data() + end;
    }
    std::size_t readRoomSize() const {
        return end < BYTES_HELD_LINE_LIMIT ? BYTES_BUFFER_SIZE - end : size - end;
    }

    // Maps what was read behind `from`, the end before the read, and puts the sentinel at end.
    void mapFrom(std::size_t from) {
        assert(end <= size && "a read stays within its room");
        const std::size_t first = from / SCAN_BLOCK;
        const std::size_t last = end / SCAN_BLOCK;  // the sentinel's block
        // The sentinel, and behind it to the end of its block bytes that the maps leave out: no
        // newline, no stop and no NUL.
        data()[end] = '\n';
        std::memset(data() + end + 1, 'x', (last + 1) * SCAN_BLOCK - end - 1);
        const char* const text = data() + first * SCAN_BLOCK;
        if (mode == CountingMode::BYTES) {
            nulBytes |= scanBlocks(text, last + 1 - first, &newlines[first], &stops[first]);
        } else {
            bool high = false;
            nulBytes |= scanBlocksFlaggingHigh(text, last + 1 - first, &newlines[first],
                                               &stops[first], high);
            highBytes |= high;
            // The block before `first` was mapped as the end of the input in hand, and a sequence
            // that the sentinel cut short there may go on now: it is mapped anew.
            const std::size_t changed = first > 0 ? first - 1 : 0;
            unitsMappedEnd = std::min(unitsMappedEnd, changed);
            unitsMappedBegin = std::min(unitsMappedBegin, unitsMappedEnd);
            if (high) {
                mapUnitBlocksTo(changed, last);  // in one go, for the lines to come
            }
        }
        poisonPastPad();
    }

    // Moves what is still to be handled to the front, by whole blocks, with its maps.
    void dropHandled() {
        const std::size_t firstWord = begin / SCAN_BLOCK;
        const std::size_t shift = firstWord * SCAN_BLOCK;
        std::memmove(data(), data() + shift, end + 1 - shift);  // and the sentinel
        const std::size_t words = end / SCAN_BLOCK + 1 - firstWord;
        std::memmove(&newlines[0], &newlines[firstWord], words * sizeof(MapWord));
        std::memmove(&stops[0], &stops[firstWord], words * sizeof(MapWord));
        if (unitsMappedEnd > firstWord) {
            const std::size_t from = std::max(unitsMappedBegin, firstWord);
            for (MapWord* map : {conts.get(), columns.get(), awkward.get()}) {
                if (map != nullptr) {
                    std::memmove(&map[from - firstWord], &map[from],
                                 (unitsMappedEnd - from) * sizeof(MapWord));
                }
            }
            unitsMappedBegin = from - firstWord;
            unitsMappedEnd -= firstWord;
        } else {
            unitsMappedBegin = unitsMappedEnd = 0;
        }
        begin -= shift;
        end -= shift;
        passed += shift;
        poisonPastPad();
    }

private:
    static MapWord* unitMapWords(CountingMode mode, bool used) {
        return used ? new MapWord[mapWords(mode)] : nullptr;
    }

    // Makes the unit maps of blocks `first` to `last`: a read with bytes of 0x80 or above has its
    // blocks mapped in one go; a line that needs them has its own mapped where they are not.
    void mapUnitBlocksTo(std::size_t first, std::size_t last) {
        if (last < unitsMappedEnd && first >= unitsMappedBegin) {
            return;
        }
        std::size_t from = unitsMappedEnd;
        if (first < unitsMappedBegin || first > unitsMappedEnd) {
            from = unitsMappedBegin = first;
        }
        mapUnitBlocks(data() + from * SCAN_BLOCK, last + 1 - from, mode == CountingMode::COLUMNS,
                      from > 0, {&conts[from], columns ? &columns[from] : nullptr, &awkward[from]});
        unitsMappedEnd = last + 1;
    }

    // Everything behind the input pad is out of bounds until the next read.
    void poisonPastPad() {
        char* const padEnd = data() + end + INPUT_PAD;
        poisonRoom(padEnd, static_cast<std::size_t>(bytes.get() + allocated(mode) - padEnd));
    }
};

// Writes the line of `length` bytes at byte `lineStart` of the input in hand framed at `to`, as
// frameLine does, in the run's units: a line of ASCII in bytes, which are its units in every
// mode, as frameLine does; any other in its mode's units, from the unit maps of the input.
template <bool IN_UNITS>
inline char* frameLineIn(const Wrapping& wrapping, InputBuffer& input, char* to,
                         std::size_t lineStart, std::size_t length) {
    const char* const line = input.data() + lineStart;
    if (IN_UNITS && input.highBytes && holdsHighByte(line, length)) {
        input.mapUnitsOf(lineStart, lineStart + length);
        const UnitMapView view{input.conts.get(), input.columns.get(), input.awkward.get(),
                               input.stops.get(), lineStart,           input.nulBytes};
        return writeFramed(to, [&](char* text) {
            return wrapUnitsInto(line, length, view, wrapping.mode, wrapping.min, wrapping.max,
                                 text, *wrapping.maps);
        });
    }
    return frameLine(to, line, length, input.stops.get(), lineStart, input.nulBytes, wrapping.min,
                     wrapping.max);
}

// Where the line loop is in the input in hand: the start of the next line, and the newlines not
// yet passed in the map word of the block that starts at `block`.
struct LineCursor {
    const char* lineStart;
    const MapWord* word;
    const char* block;
    MapWord found;

    // Passes the next newline and returns where it is.
    const char* nextNewline() {
        while (found == 0) {
            found = *++word;  // the sentinel ends this
            block += SCAN_BLOCK;
        }
        const char* const newline = block + lowestBit(found);
        found &= found - 1;
        // Most lines end within the next 64 bytes: once this block has no newline left, the next
        // one's are taken without a branch, which would go wrong about as often as not, and so
        // on up to NEWLINE_READ_AHEAD_WORDS words ahead.
        for (std::size_t refill = 0; refill < NEWLINE_READ_AHEAD_WORDS; ++refill) {
            const MapWord spent = MapWord(0) - (found == 0);  // all ones when none is left
            found |= word[1] & spent;
            word += spent & 1;
            block += spent & SCAN_BLOCK;
        }
        return newline;
    }
};

// Writes the lines from the cursor on that come back unchanged with the minimum `min`, framed, at
// `to`, up to `end` or the first line that does not; returns the end of what it wrote and sets
// `newline` to that line's end, with the cursor at its start. The loop of most lines, kept out of
// line and apart from the wrapping so that the compiler gives its few values the registers: a
// 32-bit build has few, and ran up to 7 percent slower with the wrapping in the same loop.
__attribute__((noinline)) char* writeUnchangedLines(LineCursor& cursor, const char* end,
                                                    int16_t min, char* to, const char*& newline) {
    LineCursor at = cursor;
    for (;;) {
        const char* const found = at.nextNewline();
        const auto length = static_cast<std::size_t>(found - at.lineStart);
        if (found >= end || !comesBackUnchanged(length, min)) {
            newline = found;
            cursor = at;
            return to;
        }
        to = writeFramed(to, [&](char* text) {
            copyInBlocks(text, at.lineStart, length);
            return length;
        });
        at.lineStart = found + 1;
    }
}

// Writes every complete line of the input in hand framed to `out` and returns the offset where
// the first incomplete line begins. A line whose wrapping may fail is wrapped only once what is
// written before it is committed, and `input.begin` moved to it: should it fail, the lines before
// it stay written, nothing of it does, and the input in hand begins with it.
template <bool IN_UNITS>
std::size_t writeCompleteLines(InputBuffer& input, Output& out, const Wrapping& wrapping) {
    const char* const data = input.data();
    const char* const sentinel = data + input.end;
    const std::size_t first = input.begin;
    LineCursor cursor{data + first, &input.newlines[first / SCAN_BLOCK],
                      data + (first - first % SCAN_BLOCK),
                      input.newlines[first / SCAN_BLOCK] & (~MapWord(0) << (first % SCAN_BLOCK))};
    char* claimed = out.claim(framedRoom(input.end - first));
    char* to = claimed;
    for (;;) {
        const char* newline = nullptr;
        to = writeUnchangedLines(cursor, sentinel, wrapping.min, to, newline);
        if (newline >= sentinel) {
            out.commit(static_cast<std::size_t>(to - claimed));
            return static_cast<std::size_t>(cursor.lineStart - data);
        }
        const auto lineStart = static_cast<std::size_t>(cursor.lineStart - data);
        const std::size_t length = static_cast<std::size_t>(newline - data) - lineStart;
        if (wrapMayFail(length, wrapping.min, wrapping.max)) {
            out.commit(static_cast<std::size_t>(to - claimed));
            input.begin = lineStart;
            claimed = to = out.claim(framedRoom(input.end - lineStart));
        }
        to = frameLineIn<IN_UNITS>(wrapping, input, to, lineStart, length);
        cursor.lineStart = newline + 1;
    }
}

// Writes the line in hand, which is not ended by a newline.
void writeLastLine(InputBuffer& input, Output& out, const Wrapping& wrapping) {
    const std::size_t length = input.end - input.begin;
    char* const to = out.claim(framedRoom(length));
    out.commit(
        static_cast<std::size_t>(frameLineIn<true>(wrapping, input, to, input.begin, length) - to));
}

// One run of the line loop over an input that arrives in reads of any size, in `input`, an
// empty buffer: the input in hand, and whether its first line is one being streamed.
class LineLoop {
public:
    LineLoop(InputBuffer& input, Output& out, int16_t min, int16_t max)
        : out_(out),
          wrapping_{min, max, input.mode, input.unitMaps.get()},
          longest_(longestWrappableLine(input.mode)),
          held_(heldLineLimit(input.mode)),
          input_(input) {}

    // Where the next read goes, and how much it may take: at least the held line limit.
    char* readRoom() { return input_.readRoom(); }
    std::size_t readRoomSize() const { return input_.readRoomSize(); }

    // Takes `got` bytes, 1 or more, just read into the read room, and writes to the output every
    // line they complete. Throws what the wrapper throws, and LineTooLong for a line known
    // to be too long to wrap; nothing of such a line is written, and handled() is where it
    // begins.
    void take(std::size_t got) {
        const std::size_t before = input_.end;
        input_.end += got;
        input_.mapFrom(before);
        if (streaming_) {
            streamLine();
        }
        if (!streaming_) {
            input_.begin = wrapping_.mode == CountingMode::BYTES
                               ? writeCompleteLines<false>(input_, out_, wrapping_)
                               : writeCompleteLines<true>(input_, out_, wrapping_);
            checkHeldLine();
        }
        input_.dropHandled();
    }

    // The input has ended: writes the line in hand, which no newline ends.
    void finish() {
        if (streaming_) {
            out_.write(&LINE_CLOSING, 1);
        } else if (input_.end > input_.begin) {
            writeLastLine(input_, out_, wrapping_);
            input_.begin = input_.end;
        }
    }

    // The bytes taken whose lines are written: where the first line not written begins, the
    // failing one after a failure.
    uint64_t handled() const { return input_.passed + input_.begin; }
    // The bytes taken.
    uint64_t taken() const { return input_.passed + input_.end; }

private:
    // Writes the streamed line's bytes in hand, up to and with its newline where that has come.
    void streamLine() {
        char* const data = input_.data();
        const void* found = std::memchr(data + input_.begin, '\n', input_.end - input_.begin);
        const std::size_t stop =
            found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : input_.end;
        out_.write(data + input_.begin, stop - input_.begin);
        input_.begin = stop;
        if (found) {
            out_.write(&LINE_CLOSING, 1);
            streaming_ = false;
            ++input_.begin;
        }
    }

    // Decides on the incomplete line in hand: held for more input while it is short enough,
    // streamed once it is too long to hold and comes back unchanged (only a negative minimum
    // leaves a line that long unchanged, however long it grows), failed once it is too long to
    // wrap.
    void checkHeldLine() {
        const std::size_t held = input_.end - input_.begin;
        if (held >= held_ && comesBackUnchanged(held, wrapping_.min)) {
            out_.write(&LINE_OPENING, 1);
            out_.write(input_.data() + input_.begin, held);
            streaming_ = true;
            input_.begin = input_.end;
        } else if (held > longest_ && !comesBackUnchanged(held, wrapping_.min)) {
            throw LineTooLong();
        }
    }

    Output& out_;
    const Wrapping wrapping_;
    const std::size_t longest_;  // of a line that can be wrapped
    const std::size_t held_;     // the held line limit
    InputBuffer& input_;
    bool streaming_ = false;  // the start of the line in hand is already written
};

}  // namespace

std::size_t outputRoomFor(std::size_t inputBytes) {
    // What the loop has written for the lines it has passed is at most framedRoom() of their
    // bytes without the pad, and it claims framedRoom() of the bytes in hand: together at most
    // framedRoom() of all the bytes taken.
    return framedRoom(inputBytes);
}

void runLineLoop(const Reader& read, Output& out, int16_t min, int16_t max, InputProgress& progress,
                 CountingMode mode) {
    InputBuffer input(mode);
    LineLoop loop(input, out, min, max);
    // Told however the loop ends, a failure's unwinding included.
    const auto told = onScopeExit([&] { progress = {loop.handled(), loop.taken()}; });
    for (;;) {
        out.flush();
        const std::ptrdiff_t got = read(loop.readRoom(), loop.readRoomSize());
        if (got < 0) {
            throw InputUnreadable();
        }
        if (got == 0) {
            loop.finish();
            return;
        }
        loop.take(static_cast<std::size_t>(got));
    }
}

struct FedLineLoop::State {
    explicit State(CountingMode mode) : input(mode) {}

    InputBuffer input;
    std::optional<LineLoop> loop;
};

std::size_t FedLineLoop::memory(CountingMode mode) {
    const std::size_t maps = mode == CountingMode::BYTES        ? 2
                             : mode == CountingMode::CHARACTERS ? 4
                                                                : 5;
    return sizeof(State) + InputBuffer::allocated(mode) + maps * mapWords(mode) * sizeof(MapWord) +
           (mode == CountingMode::BYTES ? 0 : UnitMaps::memory(heldLineLimit(mode)));
}

FedLineLoop::FedLineLoop(CountingMode mode) : state_(new State(mode)) {}

FedLineLoop::~FedLineLoop() = default;

void FedLineLoop::start(Output& out, int16_t min, int16_t max) {
    state_->input.clear();
    state_->loop.emplace(state_->input, out, min, max);
}

char* FedLineLoop::readRoom() {
    return state_->loop->readRoom();
}

std::size_t FedLineLoop::readRoomSize() const {
    return state_->loop->readRoomSize();
}

void FedLineLoop::take(std::size_t got) {
    state_->loop->take(got);
}

void FedLineLoop::finish() {
    state_->loop->finish();
}

uint64_t FedLineLoop::handled() const {
    return state_->loop->handled();
}

}  // namespace zembal
