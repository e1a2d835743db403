// Drawing a Figure with gnuplot, run as a program of its own (both Linux
// builds use the system's gnuplot, so the i386 tool needs no 32-bit plotting
// libraries). The script goes to its standard input and the picture comes
// back on its standard output: gnuplot is given no file name at all. Every
// text in the script (module and pin names, file names, settings) is a
// single-quoted string with its control characters replaced, where gnuplot
// substitutes nothing, and is printed as it stands (no enhanced-text
// markup). gnuplot starts with its default settings (-d): no start-up file
// of the user's changes the picture.
#ifndef ZQ_HOST_ZQHOST_PLOT_GNUPLOT_H
#define ZQ_HOST_ZQHOST_PLOT_GNUPLOT_H

#include <string>

#include "figure.h"

namespace zqhost {
namespace plot {

// The program looked up on PATH.
const char* const kGnuplotProgram = "gnuplot";
// Seconds gnuplot may take for one picture.
const double kGnuplotTimeLimit = 120.0;

// The script that draws `figure` to gnuplot's standard output.
std::string GnuplotScript(const Figure& figure);

// `text` as a gnuplot string that stands for itself: single-quoted, quotes
// doubled, control characters and bytes that are not UTF-8 replaced.
std::string GnuplotString(const std::string& text);

// Runs gnuplot on `script` and answers the picture it wrote. Throws a
// ToolError (kExitOutput) when gnuplot cannot be started, fails or writes no
// picture; passes on what it warns about.
std::string RunGnuplot(const std::string& script);

}  // namespace plot
}  // namespace zqhost

#endif
