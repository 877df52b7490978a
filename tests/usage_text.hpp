// The usage text that help writes after the version line, line by line, as doc/command-line.md
// shows it (The fixed texts): lines 20 to 24 begin with a tab, line 15 ends with a space, line 16
// holds the byte 0x96. The end-to-end tables and the command-line model both expect it.
#pragma once

#include <string>
#include <vector>

namespace zembal::test {

inline const std::vector<std::string> USAGE_LINES = {
    "Use format:",
    "zembal [version and/or min/max parameters] [file name]",
    "or",
    "zembal help parameter",
    "",
    "Parameters:",
    "_File name_ - Any allowed filename by OS. This parameter can be only the last one.",
    "   If filename absent, a standard input stream is used.",
    "_Version parameter_ - it points that the program version must be displayed.",
    "   Possible values: -VERSION, -VER and -V (allowed with double prefix '--'). Its place is "
    "irrelevant; it could be in any place.",
    "_Help parameter_ - it pointd to display a program usage.",
    "  HELP parameter must be single and can not be used with any other parameter or filename. "
    "Possible values: -HELP, -H and ?.",
    "_min/max parameters_ - these are -MIN ir -MAX parameters having numeral values, only "
    "positive and not equal to zero. MAX value must be greater than MIN.",
    "   If parameter names were used than their order is irrelevant. Values are placed after '=' "
    "or ':' (for example., -MIN=88 or -MAX:99).",
    "   It is allowed to use numeral values directly, but then they must follow one after other "
    "and to be provided both (not any parameters between them): ",
    "   a first value means MIN and second - MAX value. Allowed only one of of MIN and MAX "
    "parameter \x96 if they are repeated, the error is reported.",
    "   If MIN and MAX are skipped than  default values are used: MIN=72 and MAX=80",
    "",
    "Examples:",
    "\tzembal -version",
    "\tzembal --help",
    "\tzembal -min=66 file.txt",
    "\tzembal -min:84 -max:99 -version file.txt",
    "\tzembal -version 86 95 file.txt",
    "",
    "All parameters start by single '-' or two '--'. So 'zembal -h' and 'zembal --h' are the "
    "same. The exception is the help parameter,",
    "as it can be simple '?' without prefix '-' (but it could be). Any parameter could be in "
    "lowercase or uppercase (or their mix).",
};

}  // namespace zembal::test
