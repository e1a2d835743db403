#include "gnuplot.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "child_process.h"
#include "termination.h"
#include "tool_error.h"
#include "utf8.h"

namespace zqhost {
namespace plot {

namespace {

const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd",
                                "#8c564b", "#e377c2", "#17becf", "#7f7f7f", "#bcbd22"};
const int kColourCount = sizeof kColours / sizeof kColours[0];
// An input over the outputs: dark grey, half transparent (gnuplot's alpha
// byte first: 00 opaque, FF clear).
const char* const kFaintColour = "#80383838";
const char* const kLimitColour = "#c03030";
const char* const kGuideColour = "#808080";
// Dark to light, evenly spaced in lightness: quiet parts stay dark.
const char* const kPalette =
    "(0 '#000004', 1 '#1d1147', 2 '#51127c', 3 '#822681', 4 '#b73779', 5 '#e75263', 6 '#fc8961', "
    "7 '#fec488', 8 '#fcfdbf')";
// Bytes of gnuplot's messages kept for an error line.
const size_t kMaxMessageBytes = 64 * 1024;

// Width of a title's character, on the safe side, for wrapping.
const int kTitlePixelsPerChar = 9;

// `text` in lines of at most `width` characters, broken after "; " or ", "
// where it can be.
std::vector<std::string> Wrap(const std::string& text, size_t width) {
    // Cuts from the front until the rest fits. A "; " is preferred to a ", " even when the comma
    // would fill the line better. A separator at position 0 counts as none, as it would make a
    // line of nothing but itself.
    std::vector<std::string> lines;
    std::string rest = text;
    while (rest.size() > width) {
        size_t cut = rest.rfind("; ", width);
        if (cut == std::string::npos || cut == 0) {
            cut = rest.rfind(", ", width);
        }
        // With no separator in reach the line runs on to the next one beyond the width, and text
        // without one stays whole. A word is thus not cut in the middle.
        if (cut == std::string::npos || cut == 0) {
            cut = rest.find_first_of(";,", width);
            if (cut == std::string::npos) {
                break;
            }
        }
        lines.push_back(rest.substr(0, cut + 1));
        // The separator stays at the end of its line and the space after it is dropped. The min
        // covers a separator that is the last character: cut + 2 would then lie past the end,
        // where substr throws.
        rest = rest.substr(std::min(rest.size(), cut + 2));
    }
    if (!rest.empty()) {
        lines.push_back(rest);
    }
    return lines;
}

// Wraps any index into the table, negative ones included: with ten colours, 12 gives entry 2 and
// -1 gives entry 9. The second addition and modulo are there because % keeps the sign of a
// negative index.
const char* Colour(int index) { return kColours[((index % kColourCount) + kColourCount) % kColourCount]; }

// Infinities become NaN as well, which gnuplot reads as an undefined value, so a line breaks
// there. Nine significant digits are enough to tell any two floats apart.
std::string Number(double value) {
    if (!std::isfinite(value)) {
        return "NaN";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// In gnuplot "[*:*]" scales both ends to the data. It also replaces the range that the panel
// before had set.
std::string Range(const Axis& axis) {
    return axis.fixed ? "[" + Number(axis.low) + ":" + Number(axis.high) + "]" : "[*:*]";
}

// gnuplot cannot choose a range for values that are all one (a constant
// output): they are drawn in the middle of one a unit wide.
Axis WithRange(Axis axis, const std::vector<Series>& series, bool vertical) {
    // Only the series are looked at, so a panel that has just an image must bring fixed axes. On a
    // log axis values of zero or below are left out, as they have no place on it.
    if (axis.fixed) {
        return axis;
    }
    double low = INFINITY, high = -INFINITY;
    for (const Series& s : series) {
        for (double v : vertical ? s.y : s.x) {
            if (std::isfinite(v) && (!axis.log || v > 0.0)) {
                low = std::min(low, v);
                high = std::max(high, v);
            }
        }
    }
    if (low > high) {
        low = high = axis.log ? 1.0 : 0.0;
    }
    // A constant 3 gets the range 2.5 to 3.5. On a log axis the margin is a factor instead of a
    // distance: a constant 100 gets 10 to 1000, which keeps the low end above zero.
    if (low == high) {
        axis.fixed = true;
        axis.low = axis.log ? low / 10.0 : low - 0.5;
        axis.high = axis.log ? high * 10.0 : high + 0.5;
    }
    return axis;
}

// The outside place is returned after the switch, so every path yields a valid string.
const char* KeyPlace(Panel::Key key) {
    switch (key) {
    case Panel::kKeyTopRight:
        return "inside right top";
    case Panel::kKeyTopLeft:
        return "inside left top";
    case Panel::kKeyBottomRight:
        return "inside right bottom";
    case Panel::kKeyOutside:
        break;
    }
    return "outside right top";
}

std::string SeriesStyle(const Series& series) {
    switch (series.style) {
    case Series::kFaint:
        return std::string("lines lw 1 lc rgb '") + kFaintColour + "'";
    case Series::kGuide:
        return std::string("lines lw 1.5 dt 2 lc rgb '") + kGuideColour + "'";
    case Series::kLimit:
        return std::string("lines lw 1.2 dt 3 lc rgb '") + kLimitColour + "'";
    case Series::kLine:
        break;
    }
    return std::string("lines lw 2 lc rgb '") + Colour(series.colour) + "'";
}

// Writes a gnuplot data block, one "x y" pair a line. If x and y differ in length, the surplus of
// the longer is left out. The lines hold just numbers, so none can be mistaken for the closing
// EOD.
void AppendData(const std::string& name, const Series& series, std::string* script) {
    *script += name + " << EOD\n";
    for (size_t i = 0; i < series.x.size() && i < series.y.size(); ++i) {
        *script += Number(series.x[i]) + " " + Number(series.y[i]) + "\n";
    }
    *script += "EOD\n";
}

// Writes one text line for each image row, the form that "matrix" reads in AppendPanel.
// image.values must hold rows * columns entries, as the index is not checked here.
void AppendImageData(const std::string& name, const Image& image, std::string* script) {
    *script += name + " << EOD\n";
    char text[32];
    for (int r = 0; r < image.rows; ++r) {
        for (int c = 0; c < image.columns; ++c) {
            // The index is computed in size_t, so a large grid does not overflow int.
            const float v = image.values[static_cast<size_t>(r) * static_cast<size_t>(image.columns) +
                                         static_cast<size_t>(c)];
            // A matrix needs an entry in each place, so a non-finite value is written as the low
            // end of the colour scale and not left out.
            std::snprintf(text, sizeof text, c == 0 ? "%.2f" : " %.2f", std::isfinite(v) ? v : image.low);
            *script += text;
        }
        *script += "\n";
    }
    *script += "EOD\n";
}

// The panel's title and its axes: labels, scales, ranges and ticks.
void AppendAxes(const Panel& panel, std::string* script) {
    std::string& s = *script;
    if (!panel.title.empty()) {
        s += "set title " + GnuplotString(panel.title) + "\n";
    }
    s += "set xlabel " + GnuplotString(panel.x.label) + "\n";
    s += "set ylabel " + GnuplotString(panel.y.label) + "\n";
    if (panel.x.log) {
        s += "set logscale x 10\n";
    }
    if (panel.y.log) {
        s += "set logscale y 10\n";
    }
    s += "set xrange " + Range(WithRange(panel.x, panel.series, false)) + "\nset yrange " +
         Range(WithRange(panel.y, panel.series, true)) + "\n";
    s += panel.x.tick_step > 0.0 ? "set xtics " + Number(panel.x.tick_step) + "\n" : "set xtics autofreq\n";
    s += panel.y.tick_step > 0.0 ? "set ytics " + Number(panel.y.tick_step) + "\n" : "set ytics autofreq\n";
}

// A key only where some series has a title to show.
void AppendKey(const Panel& panel, std::string* script) {
    bool legend = false;
    for (const Series& series : panel.series) {
        legend = legend || !series.title.empty();
    }
    *script += legend ? std::string("set key ") + KeyPlace(panel.key) +
                            " noenhanced box opaque samplen 3 width 1 Left reverse\n"
                      : std::string("unset key\n");
}

// The markers (a dotted line with its label) and the notes (a labelled point).
void AppendMarks(const Panel& panel, std::string* script) {
    std::string& s = *script;
    for (const Marker& marker : panel.markers) {
        s += "set arrow from " + Number(marker.x) + ", graph 0 to " + Number(marker.x) +
             ", graph 1 nohead dt 3 lw 1 lc rgb '" + kGuideColour + "' back\n";
        s += "set label " + GnuplotString(marker.label) + " at " + Number(marker.x) +
             ", graph 0.97 left offset char 0.4,0 font ',9' tc rgb '#505050' front\n";
    }
    for (const Note& note : panel.notes) {
        s += "set label " + GnuplotString(note.text) + " at " + Number(note.x) + "," + Number(note.y) +
             " left point pt 7 ps 1.2 lc rgb '" + Colour(note.colour) + "' offset char 0.8,0.7 tc rgb '" +
             Colour(note.colour) + "' front\n";
    }
}

// What the panel plots, in the order drawn: its image, then its series.
std::vector<std::string> PanelPlots(const Panel& panel, const std::string& prefix, std::string* script) {
    std::string& s = *script;
    std::vector<std::string> plots;
    if (!panel.images.empty()) {
        const Image& image = panel.images.front();
        s += "unset grid\nset colorbox\nset palette defined " + std::string(kPalette) + "\n";
        s += "set cbrange [" + Number(image.low) + ":" + Number(image.high) + "]\n";
        s += "set cblabel " + GnuplotString(image.label) + "\n";
        plots.push_back(prefix + "i matrix using (" + Number(image.x0) + "+$1*" + Number(image.dx) + "):(" +
                        Number(image.y0) + "+$2*" + Number(image.dy) + "):3 with image notitle");
    } else {
        s += "set grid back lt 1 lc rgb '#e0e0e0' lw 1\nunset colorbox\n";
    }
    // The inputs last, thin and half transparent over the outputs: seen
    // where an output covers them, hiding nothing.
    for (const bool faint : {false, true}) {
        for (size_t k = 0; k < panel.series.size(); ++k) {
            const Series& series = panel.series[k];
            if ((series.style == Series::kFaint) != faint) {
                continue;
            }
            plots.push_back(prefix + "s" + std::to_string(k) + " using 1:2 with " + SeriesStyle(series) + " " +
                            (series.title.empty() ? std::string("notitle") : "title " + GnuplotString(series.title)));
        }
    }
    if (plots.empty()) {
        // Axes with nothing on them still say what was asked for.
        plots.push_back("NaN notitle");
    }
    return plots;
}

void AppendPanel(const Figure& figure, size_t p, std::string* script) {
    const Panel& panel = figure.panels[p];
    std::string& s = *script;
    s += "unset arrow\nunset label\nunset logscale\nunset title\n";
    AppendAxes(panel, script);
    AppendKey(panel, script);
    AppendMarks(panel, script);
    const std::vector<std::string> plots = PanelPlots(panel, "$p" + std::to_string(p), script);
    s += "plot ";
    for (size_t k = 0; k < plots.size(); ++k) {
        s += (k == 0 ? "" : ", \\\n     ") + plots[k];
    }
    s += "\n";
}

// Makes one line for an error text from the last `lines` lines that say something. Leading blanks
// and carets are stripped, so a line with just gnuplot's "^" pointer vanishes: "a\n  ^\nb\nc\nd"
// with 3 gives "b c d".
std::string LastLines(const std::string& text, size_t lines) {
    std::vector<std::string> kept;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        const size_t first = line.find_first_not_of(" \t^");
        if (first != std::string::npos) {
            kept.push_back(line.substr(first));
        }
        start = end + 1;
    }
    std::string joined;
    for (size_t i = kept.size() > lines ? kept.size() - lines : 0; i < kept.size(); ++i) {
        joined += (joined.empty() ? "" : " ") + kept[i];
    }
    return joined;
}

// Restores SIGPIPE's action: while gnuplot runs, a gnuplot that dies early
// must fail a write, not end the tool.
class IgnoredSigpipe {
public:
    IgnoredSigpipe() {
        // The signal's action belongs to the whole process, so the previous one is kept here for
        // the destructor to put back.
        struct sigaction ignore{};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &m_previous);
    }
    ~IgnoredSigpipe() { sigaction(SIGPIPE, &m_previous, nullptr); }
    // A copy would restore the action a second time, possibly after others had changed it.
    IgnoredSigpipe(const IgnoredSigpipe&) = delete;
    IgnoredSigpipe& operator=(const IgnoredSigpipe&) = delete;

private:
    struct sigaction m_previous{};
};

// Closes the ends that are still open and marks them -1. Calling it again on the same pair does
// nothing, which lets the clean-up below close everything without asking what is left.
void ClosePipe(int fds[2]) {
    for (int i = 0; i < 2; ++i) {
        if (fds[i] >= 0) {
            close(fds[i]);
            fds[i] = -1;
        }
    }
}

[[noreturn]] void Fail(const std::string& why) { throw ToolError("cannot draw the plot: " + why, kExitOutput); }

}  // namespace

std::string GnuplotString(const std::string& text) {
    std::string quoted = "'";
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        const size_t length = zq::host::Utf8Length(s + i, text.size() - i);
        if (length == 0) {
            quoted += '?';
            ++i;
        } else if (length == 1 && (s[i] < 0x20 || s[i] == 0x7F)) {
            quoted += ' ';
            ++i;
        } else if (s[i] == '\'') {
            quoted += "''";
            ++i;
        } else {
            quoted.append(text, i, length);
            i += length;
        }
    }
    return quoted + "'";
}

std::string GnuplotScript(const Figure& figure) {
    std::string s;
    const std::string size = "size " + std::to_string(figure.width) + "," + std::to_string(figure.height);
    if (figure.svg) {
        s += "set terminal svg " + size + " noenhanced font 'sans-serif,11' fontscale 1.3 background '#ffffff' linewidth 1.2\n";
    } else {
        s += "set terminal pngcairo " + size + " noenhanced font 'Sans,11' background '#ffffff' linewidth 1.2\n";
    }
    s += "set output\nset encoding utf8\nset border lc rgb '#505050'\nset tics nomirror out\n";
    // All data blocks come before the first panel. Their names, such as $p0s1 for the second
    // series of the first panel or $p0i for its image, must match those AppendPanel builds.
    for (size_t p = 0; p < figure.panels.size(); ++p) {
        const Panel& panel = figure.panels[p];
        for (size_t k = 0; k < panel.series.size(); ++k) {
            AppendData("$p" + std::to_string(p) + "s" + std::to_string(k), panel.series[k], &s);
        }
        if (!panel.images.empty()) {
            AppendImageData("$p" + std::to_string(p) + "i", panel.images.front(), &s);
        }
    }
    // The titles stand above the whole picture, centred on it.
    const int columns = std::max(1, figure.columns);
    // Rounds up: 5 panels in 2 columns give (5 + 2 - 1) / 2 = 3 rows. A figure without panels
    // gives 0, which is raised to 1 below.
    const int rows = static_cast<int>((figure.panels.size() + static_cast<size_t>(columns) - 1) /
                                      static_cast<size_t>(columns));
    std::string title = GnuplotString(figure.title);
    // A width of 1200 pixels allows 1200 / 9 = 133 characters a line. The lines are joined with
    // gnuplot's "." operator around a double-quoted "\n", because a single-quoted string does not
    // turn \n into a line break.
    for (const std::string& line : Wrap(figure.subtitle, static_cast<size_t>(figure.width / kTitlePixelsPerChar))) {
        title += ".\"\\n\"." + GnuplotString(line);
    }
    s += "set multiplot layout " + std::to_string(std::max(1, rows)) + "," + std::to_string(columns) + " title " +
         title + " font ',12'\n";
    for (size_t p = 0; p < figure.panels.size(); ++p) {
        AppendPanel(figure, p, &s);
    }
    s += "unset multiplot\n";
    // Closes the picture, so that its last bytes are written out before the script ends.
    s += "unset output\n";
    return s;
}

namespace {

// The gnuplot process and the parent's ends of its pipes.
struct Gnuplot {
    pid_t pid = -1;
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    bool exec_failed = false;
    int exec_errno = 0;
};

// Starts `gnuplot -d` with its standard streams on pipes; a child that
// cannot exec the program says why on a pipe of its own.
Gnuplot StartGnuplot() {
    Gnuplot g;
    int exec_error[2] = {-1, -1};
    if (pipe2(g.in, O_CLOEXEC) != 0 || pipe2(g.out, O_CLOEXEC) != 0 || pipe2(g.err, O_CLOEXEC) != 0 ||
        pipe2(exec_error, O_CLOEXEC) != 0) {
        const std::string why = std::strerror(errno);
        ClosePipe(g.in), ClosePipe(g.out), ClosePipe(g.err), ClosePipe(exec_error);
        Fail(why);
    }
    g.pid = fork();
    if (g.pid < 0) {
        const std::string why = std::strerror(errno);
        ClosePipe(g.in), ClosePipe(g.out), ClosePipe(g.err), ClosePipe(exec_error);
        Fail(why);
    }
    if (g.pid == 0) {
        setpgid(0, 0);  // a group of its own, ended whole
        ResetSignalsInChild();
        dup2(g.in[0], STDIN_FILENO);
        dup2(g.out[1], STDOUT_FILENO);
        dup2(g.err[1], STDERR_FILENO);
        const char* const argv[] = {kGnuplotProgram, "-d", nullptr};
        execvp(kGnuplotProgram, const_cast<char* const*>(argv));
        const int error = errno;
        (void)!write(exec_error[1], &error, sizeof error);
        _exit(127);
    }
    setpgid(g.pid, g.pid);  // whichever of the two runs first
    SetChildProcess(-g.pid);
    close(g.in[0]), close(g.out[1]), close(g.err[1]), close(exec_error[1]);
    g.in[0] = g.out[1] = g.err[1] = exec_error[1] = -1;
    g.exec_failed = read(exec_error[0], &g.exec_errno, sizeof g.exec_errno) == sizeof g.exec_errno;
    ClosePipe(exec_error);
    return g;
}

// The largest picture gnuplot may hand back; more is no picture of ours.
const size_t kMaxPictureBytes = size_t{64} << 20;

// One run of gnuplot: the script written while the picture and the
// messages (capped) are read, so that neither side waits on a full pipe,
// until gnuplot has exited and what it left in the pipes is read; a
// process of its own that keeps them open is not waited for.
class Conversation {
public:
    Conversation(Gnuplot* g, const std::string& script) : m_g(g), m_script(script) {
        fcntl(m_g->in[1], F_SETFL, O_NONBLOCK);
        if (m_g->exec_failed) {
            ClosePipe(m_g->in);
        }
    }

    // Until the end; answers how it ended.
    void Run() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kGnuplotTimeLimit);
        while (!too_large && (m_g->out[0] >= 0 || m_g->err[0] >= 0)) {
            if (!exited && Reaped()) {
                Drain();  // what it wrote before it ended
                break;
            }
            const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0.0) {
                timed_out = true;
                return;
            }
            // Short waits: its end is seen by waitpid, not by its pipes.
            if (!Poll(static_cast<int>(std::min(left, kReapSeconds) * 1000.0) + 1)) {
                break;
            }
        }
        if (!exited && !too_large) {
            Wait();
        }
    }

    std::string image, messages;
    bool timed_out = false;
    bool too_large = false;
    bool exited = false;
    int status = 0;

private:
    static constexpr double kReapSeconds = 0.05;

    bool Reaped() {
        const pid_t done = waitpid(m_g->pid, &status, WNOHANG);
        exited = done == m_g->pid;
        return exited;
    }

    void Wait() {
        while (waitpid(m_g->pid, &status, 0) < 0 && errno == EINTR) {
        }
        exited = true;
    }

    // One wait for the pipes and what they were ready for; false on an
    // error of poll itself.
    bool Poll(int timeout_ms) {
        pollfd fds[3];
        nfds_t n = 0;
        for (int fd : {m_g->out[0], m_g->err[0]}) {
            if (fd >= 0) {
                fds[n++] = pollfd{fd, POLLIN, 0};
            }
        }
        if (m_g->in[1] >= 0) {
            fds[n++] = pollfd{m_g->in[1], POLLOUT, 0};
        }
        if (poll(fds, n, timeout_ms) < 0) {
            return errno == EINTR;
        }
        for (nfds_t k = 0; k < n; ++k) {
            if (fds[k].revents == 0) {
                continue;
            }
            if (fds[k].fd == m_g->in[1]) {
                WriteScript();
            } else {
                Read(fds[k].fd == m_g->out[0] ? m_g->out : m_g->err);
            }
        }
        return true;
    }

    void WriteScript() {
        const ssize_t w = write(m_g->in[1], m_script.data() + m_written, m_script.size() - m_written);
        if (w > 0) {
            m_written += static_cast<size_t>(w);
        }
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || m_written == m_script.size()) {
            ClosePipe(m_g->in);
        }
    }

    // One read of a pipe; false when it had nothing more for now.
    bool Read(int (&pipe_fds)[2]) {
        char buffer[1 << 16];
        const ssize_t r = read(pipe_fds[0], buffer, sizeof buffer);
        if (r > 0) {
            if (&pipe_fds == &m_g->out) {
                image.append(buffer, static_cast<size_t>(r));
                too_large = image.size() > kMaxPictureBytes;
            } else if (messages.size() < kMaxMessageBytes) {
                messages.append(buffer, static_cast<size_t>(r));
            }
            return !too_large;
        }
        if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
            ClosePipe(pipe_fds);
        }
        return false;
    }

    // After gnuplot's end: what is in the pipes now, and no more.
    void Drain() {
        for (int (*pipe_fds)[2] : {&m_g->out, &m_g->err}) {
            if ((*pipe_fds)[0] < 0) {
                continue;
            }
            fcntl((*pipe_fds)[0], F_SETFL, O_NONBLOCK);
            while ((*pipe_fds)[0] >= 0 && Read(*pipe_fds)) {
            }
        }
    }

    Gnuplot* m_g;
    const std::string& m_script;
    size_t m_written = 0;
};

// Throws what went wrong with the run, if anything did: no gnuplot, no end
// in time, a signal, a failure, no picture; warns of its messages.
void CheckRun(const Gnuplot& g, const Conversation& run) {
    const int status = run.status;
    if (g.exec_failed) {
        if (g.exec_errno == ENOENT) {
            Fail("zqhost plot draws with gnuplot, which is not installed (Debian's package gnuplot-nox)");
        }
        Fail(std::string("cannot start gnuplot: ") + std::strerror(g.exec_errno));
    }
    if (run.timed_out) {
        Fail("gnuplot did not finish within " + std::to_string(static_cast<int>(kGnuplotTimeLimit)) + " s");
    }
    if (run.too_large) {
        Fail("gnuplot wrote more than " + std::to_string(kMaxPictureBytes >> 20) + " MiB, which is no picture of ours");
    }
    if (WIFSIGNALED(status)) {
        Fail("gnuplot was ended by " + SignalName(WTERMSIG(status)));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        Fail("gnuplot failed (exit status " + std::to_string(WEXITSTATUS(status)) + "): " + LastLines(run.messages, 3));
    }
    if (!run.messages.empty()) {
        Warn("gnuplot: " + LastLines(run.messages, 3));
    }
    if (run.image.empty()) {
        Fail("gnuplot wrote no picture");
    }
}

}  // namespace

std::string RunGnuplot(const std::string& script) {
    Gnuplot g = StartGnuplot();
    Conversation run(&g, script);
    {
        IgnoredSigpipe sigpipe;
        run.Run();
    }
    ClosePipe(g.in), ClosePipe(g.out), ClosePipe(g.err);
    // gnuplot and anything it started: its process group.
    kill(-g.pid, SIGKILL);
    if (!run.exited) {
        while (waitpid(g.pid, &run.status, 0) < 0 && errno == EINTR) {
        }
    }
    SetChildProcess(0);
    CheckRun(g, run);
    return run.image;
}

}  // namespace plot
}  // namespace zqhost
