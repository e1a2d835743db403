/*
 * Carries out one plot command from parsed options to a written picture. The kind is looked up in
 * a table that pairs its name with a drawing function, and a second table tells which options
 * shape which kinds. Plot makes these checks and the output check first, then draws, has gnuplot
 * render the figure, writes the image and prints the numbers. A refusal at any step is a
 * ToolError, which ends the sequence there.
 */
#include "plot.h"

#include <cstdio>
#include <string>
#include <vector>

#include "gnuplot.h"
#include "image_file.h"
#include "kinds.h"
#include "output_target.h"
#include "printable.h"
#include "standard_streams.h"
#include "tool_error.h"

namespace zqhost {
namespace plot {

namespace {

struct Kind {
    const char* name;
    Drawing (*draw)(const PlotOptions&);
};

// A new kind needs a row here and, for each option that shapes it, its name in kKindOptions; the
// error text for an unknown kind follows from this table.
const Kind kKinds[] = {
    {"wave", DrawWave},         {"curve", DrawCurve},           {"decay", DrawDecay},
    {"spectrum", DrawSpectrum}, {"spectrogram", DrawSpectrogram},
};

// The plot's own options and the kinds they shape.
struct KindOption {
    const char* option;
    std::vector<std::string> kinds;
};

// The kind names must match kKinds letter for letter, since they are compared as strings. An
// option without a row is accepted for every kind.
const KindOption kKindOptions[] = {
    {"--from", {"wave", "spectrogram"}},
    {"--to", {"wave", "spectrogram"}},
    {"--panels", {"wave"}},
    {"--db", {"wave"}},
    {"--points", {"curve"}},
    {"--hold", {"curve"}},
    {"--range", {"curve"}},
    {"--at", {"spectrum"}},
    {"--window", {"spectrum", "spectrogram"}},
    {"--fmin", {"spectrum", "spectrogram"}},
    {"--fmax", {"spectrum", "spectrogram"}},
};

std::string KindNames() {
    std::string names;
    for (const Kind& kind : kKinds) {
        names += (names.empty() ? "" : ", ") + std::string(kind.name);
    }
    return names;
}

const Kind& FindKind(const PlotOptions& options) {
    // The first element is the kind and the optional second one a pin. front() needs the list to
    // be non-empty, which the default of "wave" and the one-value minimum of --kind ensure.
    const std::string& name = options.kind.front();
    for (const Kind& kind : kKinds) {
        if (name == kind.name) {
            if (options.kind.size() > 1 && name != "curve") {
                throw ToolError("--kind " + name + " takes no pin ('" + options.kind[1] +
                                "'); only a curve does: --kind curve PIN");
            }
            return kind;
        }
    }
    throw ToolError("--kind " + name + ": no such kind (" + KindNames() + ")");
}

void CheckKindOptions(const PlotOptions& options, const std::string& kind) {
    for (const KindOption& entry : kKindOptions) {
        // Asks whether the option was typed, not whether its value differs from the default:
        // --points 201 with a wave is refused although 201 is the default.
        if (!options.Given(entry.option)) {
            continue;
        }
        bool applies = false;
        // Gathered for the message while the loop looks for a match, as in "wave and spectrogram".
        std::string kinds;
        for (const std::string& k : entry.kinds) {
            applies = applies || k == kind;
            kinds += (kinds.empty() ? "" : " and ") + k;
        }
        if (!applies) {
            throw ToolError(std::string(entry.option) + " shapes --kind " + kinds + ", not " + kind);
        }
    }
    // Compared only when both were given, because an unset --to is -1 and would fail against any
    // start. Equal values are refused too.
    if (options.Given("--from") && options.Given("--to") && !(options.from < options.to)) {
        throw ToolError("--to must lie after --from");
    }
    if (options.Given("--fmin") && options.Given("--fmax") && !(options.fmin < options.fmax)) {
        throw ToolError("--fmax must lie above --fmin");
    }
}

}  // namespace

void Plot(const PlotOptions& options) {
    const Kind& kind = FindKind(options);
    CheckKindOptions(options, kind.name);
    // The output is checked before anything runs: a refusal costs nothing.
    const bool svg = IsSvgPath(options.output_path);
    const OutputTarget target = CheckOutputTarget(options.output_path, options.render.input_path);

    Drawing drawing = kind.draw(options);
    // Size and format must be in the figure before GnuplotScript turns it into a script.
    drawing.figure.width = options.width;
    drawing.figure.height = options.height;
    drawing.figure.svg = svg;
    const std::string picture = RunGnuplot(GnuplotScript(drawing.figure));
    WriteImageFile(target, picture, svg);

    for (const std::string& line : drawing.lines) {
        std::printf("%s\n", Printable(line).c_str());
    }
    std::printf("%s: %s of %dx%d pixels\n", Printable(options.output_path).c_str(), svg ? "SVG" : "PNG", options.width,
                options.height);
    FinishStandardOutput("what the plot read");
}

}  // namespace plot
}  // namespace zqhost
