#pragma once
// Command line of vq6-render.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vq6::render
{
struct RenderOptions
{
    std::string input;                 // empty with --demo
    std::string output;
    bool demo = false;
    double demoRate = 48000.0;
    int block = 512;
    bool stereo = false;               // mono input to a stereo output
    std::string plot;                  // PNG path, empty for none
    std::string stateIn;               // a saved state blob to load first
    std::string stateOut;              // where to save the blob after --set
    std::string plugin;                // CLAP file to render through; empty: the default search
    bool direct = false;               // straight through the processor, no plug-in file
    std::vector<std::pair<std::string, std::string>> sets; // ID, VALUE in the parameter's own units
};

struct ParseResult
{
    std::optional<RenderOptions> options;
    std::string error;                 // set when options is empty
    bool helpRequested = false;
};

ParseResult parseRenderOptions(const std::vector<std::string>& args);

extern const char* const kRenderUsage;
} // namespace vq6::render
