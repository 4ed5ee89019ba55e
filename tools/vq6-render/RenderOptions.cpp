/*
 * Parses the vq6-render command line in a single pass. Options that take a value consume the next
 * argument, and other non-dash arguments are collected as positional. After the loop, the
 * positional count is checked against --demo and the output, and the input if needed, are taken
 * from it. Errors come back as a message with no options; -h or --help returns at once with
 * helpRequested set.
 */
#include "RenderOptions.h"

#include <cstdlib>

namespace vq6::render
{
const char* const kRenderUsage =
    "usage: vq6-render [options] IN OUT.wav      render a file (WAV, AIFF, FLAC, Ogg) through VQ-6\n"
    "       vq6-render [options] --demo OUT.wav  render the built-in demo phrase\n"
    "options:\n"
    "  --set ID=VALUE     a parameter in its own units (repeatable): rate Hz (0.5..10), wave and\n"
    "                     depth 0..1, footswitch/bypass/bufferedBypass 0|1,\n"
    "                     calibrationSource Line|DI, calibrationLevel dBu (-20..40)\n"
    "  --block N          host block size (default 512)\n"
    "  --stereo           mono input to stereo output\n"
    "  --rate HZ          sample rate of the demo phrase (default 48000)\n"
    "  --plot OUT.png     a picture of input and output over time\n"
    "  --state FILE       load a saved plug-in state before rendering\n"
    "  --save-state FILE  save the plug-in state after the --set values are applied\n"
    "  --plugin PATH      the VQ-6.clap to render through (default: ~/.clap/VQ-6.clap, else the build's)\n"
    "  --direct           render straight through the processor instead of a plug-in file\n";

namespace
{
// Base 10, whole text, 1 to 1048576 inclusive. "0", "12k" and "" fail; on failure `out` is left
// unchanged.
bool parsePositiveInt(const std::string& text, int& out)
{
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < 1 || v > (1 << 20))
        return false;
    out = static_cast<int>(v);
    return true;
}
} // namespace

ParseResult parseRenderOptions(const std::vector<std::string>& args)
{
    RenderOptions options;
    std::vector<std::string> positional;
    // Builds a result with no options and the given message.
    const auto fail = [](std::string message) { return ParseResult{std::nullopt, std::move(message), false}; };

    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Advances i past the value, so the value is never treated as an option or a positional.
        // Returns false when the option is the last argument.
        const auto value = [&](std::string& out) {
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };

        // Returns immediately, so later arguments are not checked. Errors in earlier arguments
        // would already have returned.
        if (arg == "-h" || arg == "--help")
            return ParseResult{std::nullopt, {}, true};
        if (arg == "--demo")
            options.demo = true;
        else if (arg == "--stereo")
            options.stereo = true;
        else if (arg == "--block")
        {
            std::string text;
            if (!value(text) || !parsePositiveInt(text, options.block))
                return fail("--block needs a whole number of samples from 1 to 1048576");
        }
        else if (arg == "--rate")
        {
            std::string text;
            char* end = nullptr;
            if (!value(text))
                return fail("--rate needs a sample rate in Hz");
            // Empty text leaves end at the terminating '\0' and the value at 0, which the range
            // check rejects. NaN also fails the negated comparison.
            options.demoRate = std::strtod(text.c_str(), &end);
            if (*end != '\0' || !(options.demoRate >= 8000.0 && options.demoRate <= 384000.0))
                return fail("--rate must be a sample rate from 8000 to 384000 Hz");
        }
        else if (arg == "--set")
        {
            std::string text;
            if (!value(text))
                return fail("--set needs ID=VALUE");
            const auto eq = text.find('=');
            // Splits at the first '=', so "a=b=c" gives ID a and value "b=c". "=x", "x=" and "x"
            // are rejected.
            if (eq == std::string::npos || eq == 0 || eq + 1 == text.size())
                return fail("--set needs ID=VALUE, got '" + text + "'");
            options.sets.emplace_back(text.substr(0, eq), text.substr(eq + 1));
        }
        else if (arg == "--plot")
        {
            if (!value(options.plot))
                return fail("--plot needs a PNG file name");
        }
        else if (arg == "--state")
        {
            if (!value(options.stateIn))
                return fail("--state needs a file name");
        }
        else if (arg == "--plugin")
        {
            if (!value(options.plugin))
                return fail("--plugin needs a .clap file");
        }
        else if (arg == "--direct")
            options.direct = true;
        else if (arg == "--save-state")
        {
            if (!value(options.stateOut))
                return fail("--save-state needs a file name");
        }
        else if (arg.size() > 1 && arg[0] == '-')
            return fail("unknown option '" + arg + "'");
        else
            positional.push_back(arg);
    }

    // Checked after the loop, so the order of the two options does not matter.
    if (options.direct && !options.plugin.empty())
        return fail("--direct and --plugin exclude each other");
    if (options.demo)
    {
        // With --demo, the input stays empty and exactly one positional is needed.
        if (positional.size() != 1)
            return fail("--demo takes exactly one output file");
        options.output = positional[0];
    }
    else
    {
        if (positional.size() != 2)
            return fail("expected an input file and an output file");
        options.input = positional[0];
        options.output = positional[1];
    }
    return ParseResult{options, {}, false};
}
} // namespace vq6::render
