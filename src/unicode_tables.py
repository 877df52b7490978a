#!/usr/bin/env python3
"""Writes src/unicode_tables.cpp: the properties of every code point that the counting modes
need, as two-level tables made from the Unicode Character Database.

usage: src/unicode_tables.py [DATA_DIR] [-o OUTPUT_DIR]

DATA_DIR (default /usr/share/unicode, where Debian's unicode-data puts it) holds UnicodeData.txt,
EastAsianWidth.txt, auxiliary/GraphemeBreakProperty.txt and emoji/emoji-data.txt of the version
below; OUTPUT_DIR, where unicode_tables.cpp and unicode_leads.hpp go, defaults to this script's
directory. Standard library only, so that CI can check the committed tables against the installed
data with nothing more than Python 3.

Each code point gets one byte (the layout is PROPERTY_* in src/unicode.hpp, which the generated
file checks with static_asserts):
  bits 0-3  the Grapheme_Cluster_Break property, numbered as zembal::unicode::GraphemeBreak
  bit 4     Extended_Pictographic (so that the five bits below are what the cluster rules need)
  bits 5-6  the width in terminal columns, 0, 1 or 2, by the rule in width_of() below
  bit 7     Emoji
The first stage, indexed by code point >> BLOCK_SHIFT, names a block of the second stage, where
the byte of the code point sits at code point & (BLOCK_SIZE - 1); equal blocks are stored once.
The first stage has one entry more than the code space: values past U+10FFFF, which a caller
clamps to it, get the byte of an ill-formed unit of UTF-8 (a Control, 1 wide), so that a decoder
can send its ill-formed bytes through the same lookup.

unicode_leads.hpp names the lead bytes of UTF-8 under which every character stands alone as a
cluster of one width, for the scans that map a line's units many bytes at a time (see
simple_leads() below).
"""

import argparse
import os
import re
import sys

UNICODE_VERSION = "15.0.0"

# 256 code points a block. The sizes of both stages together with the data of 15.0.0, by shift:
# 6: 33.8 KB (256 blocks, the most that one-byte first-stage entries can name), 7: 31.5 KB,
# 8: 34.8 KB, 9: 44.7 KB. 7 saves 3 KB; 8 keeps a block the code point less its low byte, which
# a reader of the tables can follow.
BLOCK_SHIFT = 8
BLOCK_SIZE = 1 << BLOCK_SHIFT
CODE_SPACE = 0x110000

# Grapheme_Cluster_Break values as GraphemeBreakProperty.txt spells them, in the order of
# zembal::unicode::GraphemeBreak.
BREAK_CLASSES = [
    "Other", "CR", "LF", "Control", "Extend", "ZWJ", "Regional_Indicator", "Prepend",
    "SpacingMark", "L", "V", "T", "LV", "LVT",
]
BREAK_ENUMERATORS = [
    "Other", "CR", "LF", "Control", "Extend", "ZWJ", "RegionalIndicator", "Prepend",
    "SpacingMark", "L", "V", "T", "LV", "LVT",
]
CONTROL = BREAK_CLASSES.index("Control")

EXTENDED_PICTOGRAPHIC_BIT = 0x10
WIDTH_SHIFT = 5
EMOJI_BIT = 0x80


def fail(message):
    """Ends the script with `message` on standard error and exit status 1."""
    sys.exit(f"unicode_tables.py: error: {message}")


def read_lines(path):
    """Returns the lines of the UTF-8 file at `path`, or fails naming it."""
    try:
        with open(path, encoding="utf-8") as file:
            return file.read().splitlines()
    except OSError as error:
        fail(f"cannot read {path}: {error.strerror}")


def check_version(path, lines, pattern, version=UNICODE_VERSION):
    """Fails unless one of the first lines of the file at `path` matches `pattern`, whose group
    1 is the version the file is of, and that version is `version`."""
    for line in lines[:30]:
        match = re.search(pattern, line)
        if match:
            if match.group(1) != version:
                fail(f"{path} is of version {match.group(1)}, the tables of {version}")
            return
    fail(f"{path} does not say which version it is of (no line such as {pattern!r})")


def data_fields(lines):
    """Yields the fields of the data lines of a UCD file of the form `RANGE ; VALUE # comment`:
    (first, last, value) with the range's code points as numbers. Comment lines are skipped,
    the @missing lines among them: the defaults are the program's choice (see main)."""
    for line in lines:
        data = line.split("#", 1)[0].strip()
        if not data:
            continue
        fields = [field.strip() for field in data.split(";")]
        first, _, last = fields[0].partition("..")
        yield int(first, 16), int(last or first, 16), fields[1]


def general_categories(path):
    """Returns the General_Category of every code point from UnicodeData.txt at `path`: a list
    indexed by code point, Cn where the file lists nothing. A <..., First> line and the <...,
    Last> line after it give a range."""
    categories = ["Cn"] * CODE_SPACE
    first = None
    for line in read_lines(path):
        fields = line.split(";")
        if len(fields) < 3:
            continue
        code, name, category = int(fields[0], 16), fields[1], fields[2]
        if name.endswith(", First>"):
            first = code
            continue
        if name.endswith(", Last>"):
            if first is None:
                fail(f"{path}: {fields[0]} ends a range that no First line began")
            categories[first:code + 1] = [category] * (code + 1 - first)
            first = None
            continue
        categories[code] = category
    return categories


def width_of(code, category, east_asian_width):
    """The width in terminal columns of code point `code`, by these rules, the first that
    applies: controls (Cc: tab, carriage return, NUL, DEL, the C1 controls) 1, as the program
    counts them a column each; the soft hyphen 1, since a terminal shows it; nonspacing and
    enclosing marks (Mn, Me) and format characters (Cf) 0, since they draw on or between their
    neighbours; Hangul medial vowels and final consonants 0, since they join the initial before
    them into one wide syllable; East Asian Wide and Fullwidth 2; everything else 1 (the
    ambiguous ones as narrow, as outside East Asian contexts)."""
    if category == "Cc":
        return 1
    if code == 0x00AD:
        return 1
    if category in ("Mn", "Me", "Cf"):
        return 0
    if 0x1160 <= code <= 0x11FF or 0xD7B0 <= code <= 0xD7FF:
        return 0
    if east_asian_width in ("W", "F"):
        return 2
    return 1


def property_bytes(directory):
    """Returns the property byte of every code point from the files in `directory`."""
    unicode_data = os.path.join(directory, "UnicodeData.txt")
    east_asian = os.path.join(directory, "EastAsianWidth.txt")
    grapheme = os.path.join(directory, "auxiliary", "GraphemeBreakProperty.txt")
    emoji = os.path.join(directory, "emoji", "emoji-data.txt")

    # UnicodeData.txt names no version, so the version of the directory's ReadMe.txt, which
    # every copy of the database has, stands for it.
    readme = os.path.join(directory, "ReadMe.txt")
    check_version(readme, read_lines(readme), r"Version (\d+\.\d+\.\d+) of the Unicode")
    categories = general_categories(unicode_data)

    # Code points that no data line lists are N (neutral, so 1 wide). The file's header says
    # that the unassigned code points of some blocks and planes default to W; that prose is not
    # read here, only the data lines count (those of 15.0.0 list every one of them as W),
    # so that the tables follow from the lines alone.
    widths = ["N"] * CODE_SPACE
    lines = read_lines(east_asian)
    check_version(east_asian, lines, r"EastAsianWidth-(\d+\.\d+\.\d+)\.txt")
    for first, last, value in data_fields(lines):
        widths[first:last + 1] = [value] * (last + 1 - first)

    # Code points that no data line lists are Other.
    breaks = [0] * CODE_SPACE
    lines = read_lines(grapheme)
    check_version(grapheme, lines, r"GraphemeBreakProperty-(\d+\.\d+\.\d+)\.txt")
    for first, last, value in data_fields(lines):
        if value not in BREAK_CLASSES:
            fail(f"{grapheme}: unknown Grapheme_Cluster_Break value {value}")
        breaks[first:last + 1] = [BREAK_CLASSES.index(value)] * (last + 1 - first)

    # emoji-data.txt lists the unassigned code points reserved as Extended_Pictographic too;
    # they are taken as listed. Unlisted ones have neither property.
    pictographic = [False] * CODE_SPACE
    is_emoji = [False] * CODE_SPACE
    lines = read_lines(emoji)
    # Emoji versions have two numbers, those of the Unicode version they go with.
    check_version(emoji, lines, r"Emoji Version (\d+\.\d+)", UNICODE_VERSION.rsplit(".", 1)[0])
    for first, last, value in data_fields(lines):
        if value == "Extended_Pictographic":
            pictographic[first:last + 1] = [True] * (last + 1 - first)
        elif value == "Emoji":
            is_emoji[first:last + 1] = [True] * (last + 1 - first)

    result = bytearray(CODE_SPACE)
    for code in range(CODE_SPACE):
        # The cluster rules take every Extended_Pictographic code point as of class Other
        # (ClusterBreaks' states have one for "after a pictograph").
        if pictographic[code] and breaks[code] != 0:
            fail(f"U+{code:04X} is Extended_Pictographic and {BREAK_CLASSES[breaks[code]]}")
        result[code] = (breaks[code]
                        | width_of(code, categories[code], widths[code]) << WIDTH_SHIFT
                        | (EXTENDED_PICTOGRAPHIC_BIT if pictographic[code] else 0)
                        | (EMOJI_BIT if is_emoji[code] else 0))
    return result


def two_level(values):
    """Returns (first stage, blocks): the property bytes `values` cut into blocks of BLOCK_SIZE,
    each distinct block once in order of first appearance, and for each block of the code space
    (and the ill-formed unit's block past it) the number of its block."""
    ill_formed = bytes([CONTROL | 1 << WIDTH_SHIFT]) * BLOCK_SIZE
    blocks, numbers, first_stage = [], {}, []
    for start in range(0, CODE_SPACE + BLOCK_SIZE, BLOCK_SIZE):
        block = bytes(values[start:start + BLOCK_SIZE]) if start < CODE_SPACE else ill_formed
        if block not in numbers:
            numbers[block] = len(blocks)
            blocks.append(block)
        first_stage.append(numbers[block])
    return first_stage, blocks


def array_lines(values, per_line, form, comment=None):
    """Returns the C++ initialiser lines of `values`, `per_line` a line, each written with the
    format `form`, indented once; `comment(i)`, where given, ends the line that begins with
    value i."""
    lines = []
    for start in range(0, len(values), per_line):
        line = "    " + " ".join(f"{value:{form}}," for value in values[start:start + per_line])
        lines.append(line + (f"  // {comment(start)}" if comment else ""))
    return lines


def digest(values):
    """Returns the 32-bit FNV-1a hash of the bytes `values`, which the tests compute again from
    the lookup of every code point, on every processor they run on."""
    result = 0x811C9DC5
    for value in values:
        result = ((result ^ value) * 0x01000193) & 0xFFFFFFFF
    return result


def source(first_stage, blocks, values):
    """Returns the text of the generated C++ source: the tables of the property bytes `values`
    cut into `first_stage` and `blocks`."""
    if len(blocks) > 256:
        fail(f"{len(blocks)} distinct blocks: a first-stage entry no longer fits in one byte")
    enumerators = "\n".join(
        f"static_assert(static_cast<int>(GraphemeBreak::{name}) == {number});"
        for number, name in enumerate(BREAK_ENUMERATORS))
    first_lines = array_lines(first_stage, 16, "3d",
                              lambda i: f"U+{i * BLOCK_SIZE:04X}" if i < len(first_stage) - 1
                              else "past U+10FFFF: an ill-formed unit")
    block_lines = []
    for number, block in enumerate(blocks):
        block_lines.append(f"    // block {number}")
        block_lines += array_lines(list(block), 16, "#04x")
    newline = "\n"
    return f"""\
// Generated by src/unicode_tables.py from the Unicode Character Database {UNICODE_VERSION}
// (UnicodeData.txt, EastAsianWidth.txt, GraphemeBreakProperty.txt, emoji-data.txt). Do not edit
// by hand: change the script and run it again (python3 src/unicode_tables.py [DATA_DIR]).
// {len(first_stage)} + {len(blocks) * BLOCK_SIZE} bytes: {len(blocks)} distinct blocks of {BLOCK_SIZE} code points.
#include <cstdint>

#include "unicode.hpp"

namespace zembal::unicode {{

static_assert(UNICODE_VERSION == "{UNICODE_VERSION}", "the tables are of another version");
static_assert(PROPERTY_BLOCK_SHIFT == {BLOCK_SHIFT});
static_assert(PROPERTY_FIRST_STAGE_SIZE == {len(first_stage)});
static_assert(PROPERTY_WIDTH_SHIFT == {WIDTH_SHIFT});
static_assert(PROPERTY_EXTENDED_PICTOGRAPHIC == {EXTENDED_PICTOGRAPHIC_BIT:#04x});
static_assert(PROPERTY_EMOJI == {EMOJI_BIT:#04x});
{enumerators}

const uint32_t PROPERTY_DIGEST = {digest(values):#010x};

// clang-format off
const uint8_t PROPERTY_FIRST_STAGE[PROPERTY_FIRST_STAGE_SIZE] = {{
{newline.join(first_lines)}
}};

const uint8_t PROPERTY_BLOCKS[{len(blocks) * BLOCK_SIZE}] = {{
{newline.join(block_lines)}
}};
// clang-format on

}}  // namespace zembal::unicode
"""


# The classes of a character that stands alone, a cluster of its own, wherever the characters
# around it stand alone too: after and before any such character, no rule of UAX #29 but a break
# applies. (Other covers Extended_Pictographic, which joins only what a ZWJ joins, and a ZWJ does
# not stand alone.)
ALONE_CLASSES = {BREAK_CLASSES.index(name) for name in ("Other", "Control", "LV", "LVT")}


def simple_leads(values, length, width):
    """Returns, as ranges (first, last), the lead bytes of the UTF-8 sequences of `length` bytes
    under which every well-formed character has a class of ALONE_CLASSES and is `width` columns
    wide: a scan may count such characters by their lead bytes alone."""
    first_lead, bits = (0xC2, 5) if length == 2 else (0xE0, 4)
    leads = []
    for lead in range(first_lead, 0xE0 if length == 2 else 0xF0):
        start = (lead & ((1 << bits) - 1)) << (6 * (length - 1))
        codes = [code for code in range(start, start + (1 << (6 * (length - 1))))
                 if code >= (0x80 if length == 2 else 0x800) and not 0xD800 <= code < 0xE000]
        if all(values[code] & 0x0F in ALONE_CLASSES
               and values[code] >> WIDTH_SHIFT & 3 == width for code in codes):
            leads.append(lead)
    ranges = []
    for lead in leads:
        if ranges and ranges[-1][1] == lead - 1:
            ranges[-1][1] = lead
        else:
            ranges.append([lead, lead])
    return ranges


def wide_leads_but_one(values):
    """Returns the (lead, second) pairs of the three-byte leads under which every well-formed
    character stands alone and is 2 wide but those whose second byte is `second`."""
    pairs = []
    for lead in range(0xE0, 0xF0):
        seconds = []
        for second in range(0x80, 0xC0):
            start = (lead & 0x0F) << 12 | (second & 0x3F) << 6
            if start < 0x800 or 0xD800 <= start < 0xE000:
                continue
            if not all(values[code] & 0x0F in ALONE_CLASSES and values[code] >> WIDTH_SHIFT & 3 == 2
                       for code in range(start, start + 64)):
                seconds.append(second)
        if len(seconds) == 1:
            pairs.append((lead, seconds[0]))
    return pairs


def leads_header(values):
    """Returns the text of the generated header of lead-byte ranges."""
    def ranges_of(name, ranges, what):
        items = ", ".join(f"{{0x{first:02X}, 0x{last:02X}}}" for first, last in ranges)
        return (f"// {what}\n"
                f"constexpr std::array<LeadRange, {len(ranges)}> {name} = {{{{{items}}}}};")
    narrow_two = ranges_of("NARROW_TWO_BYTE_LEADS", simple_leads(values, 2, 1),
                           "Leads of two-byte characters that all stand alone, 1 wide.")
    narrow_three = ranges_of("NARROW_THREE_BYTE_LEADS", simple_leads(values, 3, 1),
                             "Leads of three-byte characters that all stand alone, 1 wide.")
    wide_three = ranges_of("WIDE_THREE_BYTE_LEADS", simple_leads(values, 3, 2),
                           "Leads of three-byte characters that all stand alone, 2 wide.")
    but_one = wide_leads_but_one(values)
    items = ", ".join(f"{{0x{lead:02X}, 0x{second:02X}}}" for lead, second in but_one)
    wide_but_one = ("// Leads of three-byte characters that all stand alone, 2 wide, but those whose second byte\n"
                    "// is `second`.\n"
                    f"constexpr std::array<WideLeadButOne, {len(but_one)}> WIDE_THREE_BYTE_LEADS_BUT_ONE = "
                    f"{{{{{items}}}}};")
    return f"""\
// Generated by src/unicode_tables.py from the Unicode Character Database {UNICODE_VERSION}. Do not
// edit by hand: change the script and run it again (python3 src/unicode_tables.py [DATA_DIR]).
//
// The lead bytes of UTF-8 under which every well-formed character is of class Other, Control, LV
// or LVT and of one width: where all the characters of a line are such, or ASCII, each is a
// cluster of its own, and a scan can count a line's columns by its lead bytes alone.
#pragma once

#include <array>
#include <cstdint>

namespace zembal::unicode {{

// The lead bytes from `first` to `last`.
struct LeadRange {{
    uint8_t first;
    uint8_t last;
}};

// The lead byte `lead`, but where the second byte is `second`.
struct WideLeadButOne {{
    uint8_t lead;
    uint8_t second;
}};

// clang-format off
{narrow_two}
{narrow_three}
{wide_three}
{wide_but_one}
// clang-format on

}}  // namespace zembal::unicode
"""


def main():
    """Reads the data directory named on the command line and writes the tables."""
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("data_dir", nargs="?", default="/usr/share/unicode",
                        help="the Unicode Character Database (default: %(default)s)")
    parser.add_argument("-o", "--output",
                        default=os.path.dirname(os.path.abspath(__file__)),
                        help="the directory to write the sources into (default: this script's)")
    arguments = parser.parse_args()
    values = property_bytes(arguments.data_dir)
    first_stage, blocks = two_level(values)
    with open(os.path.join(arguments.output, "unicode_tables.cpp"), "w", encoding="utf-8",
              newline="\n") as file:
        file.write(source(first_stage, blocks, values))
    with open(os.path.join(arguments.output, "unicode_leads.hpp"), "w", encoding="utf-8",
              newline="\n") as file:
        file.write(leads_header(values))


if __name__ == "__main__":
    main()
