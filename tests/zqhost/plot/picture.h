// Pictures read back for the plot tests: PNG through libpng, SVG rendered
// by rsvg-convert and read the same way.
#ifndef ZQ_TESTS_ZQHOST_PLOT_PICTURE_H
#define ZQ_TESTS_ZQHOST_PLOT_PICTURE_H

#include <cstdint>
#include <string>
#include <vector>

namespace zqtest {

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // row by row
    // The share of pixels in colour: neither white nor a grey (the axes,
    // labels and grid are grey; traces and images are coloured).
    double ColouredShare() const;
};

// Fails the test (and answers an empty picture) when `path` is no PNG.
Picture ReadPng(const std::string& path);
// Renders the SVG file at `path` into `png_path` and reads that; fails the
// test when rsvg-convert cannot render it.
Picture ReadSvg(const std::string& path, const std::string& png_path);

}  // namespace zqtest

#endif
