/*
 * Turns picture files into rows of RGB bytes and measures how much of them is coloured. An SVG is
 * first rendered to a PNG by an external program, so both formats end in the same libpng decoding.
 * A file that fails is recorded as a non-fatal gtest failure and answered with an empty picture,
 * whose coloured share is 0.
 */
#include "picture.h"

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "zqhost_run.h"

namespace zqtest {

double Picture::ColouredShare() const {
    if (rgb.empty()) {
        return 0.0;
    }
    size_t coloured = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        const int high = std::max({rgb[i], rgb[i + 1], rgb[i + 2]});
        const int low = std::min({rgb[i], rgb[i + 1], rgb[i + 2]});
        // The spread must exceed 48: (200, 150, 150) spreads 50 and counts, (200, 152, 152)
        // spreads 48 and does not.
        coloured += high - low > 48 ? 1 : 0;
    }
    return static_cast<double>(coloured) / static_cast<double>(rgb.size() / 3);
}

Picture ReadPng(const std::string& path) {
    Picture picture;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << path << " is no PNG: " << image.message;
        return picture;
    }
    // Must be set before PNG_IMAGE_SIZE, which works out the buffer from it.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        ADD_FAILURE() << path << " does not decode: " << image.message;
        png_image_free(&image);
        return picture;
    }
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.rgb = std::move(pixels);
    return picture;
}

Picture ReadSvg(const std::string& path, const std::string& png_path) {
    const std::string command = Quote(ZQ_RSVG_CONVERT) + " " + Quote(path) + " -o " + Quote(png_path);
    const int status = std::system(command.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "rsvg-convert cannot render " << path;
        return Picture();
    }
    return ReadPng(png_path);
}

}  // namespace zqtest
