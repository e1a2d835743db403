// What a plot draws, apart from how: panels of axes with lines, vertical
// markers, notes and (for a spectrogram) an image. The kinds build a Figure
// from what the module put out; gnuplot.h draws it.
#ifndef ZQ_HOST_ZQHOST_PLOT_FIGURE_H
#define ZQ_HOST_ZQHOST_PLOT_FIGURE_H

#include <string>
#include <vector>

namespace zqhost {
namespace plot {

struct Series {
    enum Style {
        kLine,   // a trace of its own colour
        kFaint,  // an input behind the outputs, light and thin
        kGuide,  // a dashed reference line (the -60 dB line)
        kLimit,  // a dotted line at a limit (full scale)
    };
    std::string title;  // the legend's entry; empty: none
    Style style = kLine;
    int colour = 0;     // index into the figure's colours (kLine)
    std::vector<double> x, y;  // a non-finite y leaves a gap
};

// A vertical line across the panel, labelled at its top (a timed step).
struct Marker {
    double x = 0.0;
    std::string label;
};

// A point with a text beside it (the decay's -60 dB crossing).
struct Note {
    double x = 0.0, y = 0.0;
    std::string text;
    int colour = 0;
};

// Values on a regular grid, drawn in colour with a colour box: column c
// lies at x0 + c * dx, row r at y0 + r * dy.
struct Image {
    double x0 = 0.0, dx = 1.0, y0 = 0.0, dy = 1.0;
    int columns = 0, rows = 0;
    std::vector<float> values;  // row by row, rows * columns
    double low = 0.0, high = 1.0;  // the colour scale's range
    std::string label;             // of the colour box ("dBFS")
};

struct Axis {
    std::string label;  // with its unit: "time (s)"
    bool log = false;
    bool fixed = false;  // low and high hold; otherwise gnuplot chooses
    double low = 0.0, high = 0.0;
    double tick_step = 0.0;  // between labelled ticks; 0: gnuplot chooses
};

struct Panel {
    // Where the legend goes: beside the axes, or inside a corner the
    // kind leaves empty.
    enum Key { kKeyOutside, kKeyTopRight, kKeyTopLeft, kKeyBottomRight };
    std::string title;  // empty: none (a figure of one panel)
    Key key = kKeyOutside;
    Axis x, y;
    std::vector<Series> series;
    std::vector<Marker> markers;
    std::vector<Note> notes;
    std::vector<Image> images;  // at most one
};

struct Figure {
    std::string title;     // names the module and the kind
    std::string subtitle;  // the settings every panel shares
    int width = 1200, height = 700;
    bool svg = false;      // otherwise PNG
    int columns = 1;       // of the panel grid
    std::vector<Panel> panels;
};

}  // namespace plot
}  // namespace zqhost

#endif
