#pragma once
// Drives an AudioDiagnostics the way the processor and the message thread do,
// in a scratch XDG state folder, with a clock the test moves by hand.

#include "AudioDiagnostics.h"
#include "JuceTestEnvironment.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace testsupport
{
using Signal = std::vector<float>;

/** The text of every log line, without the time stamp and instance tag. */
inline std::vector<std::string> logMessages(const juce::File& log)
{
    std::vector<std::string> messages;
    const auto text = log.loadFileAsString().toStdString();
    std::size_t start = 0;
    while (start < text.size())
    {
        const auto end = text.find("\r\n", start);
        const auto line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const auto tag = line.find("] ");
        messages.push_back(tag == std::string::npos ? line : line.substr(tag + 2));
        if (end == std::string::npos)
            break;
        start = end + 2;
    }
    return messages;
}

inline bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

/** One channel's part of a summary line. */
struct ChannelReport
{
    bool found = false;
    std::string inPeak, inRms, outPeak, outRms;
    long inBad = -1, inClicks = -1, inHoles = -1, outBad = -1, outClicks = -1, outHoles = -1;
};

inline ChannelReport channelReport(const std::string& line, const char* letter)
{
    const std::regex pattern(std::string(" \\| ") + letter
                             + R"( in pk (\S+) rms (\S+) bad (\d+) clicks (\d+) holes (\d+))"
                               R"( -> out pk (\S+) rms (\S+) bad (\d+) clicks (\d+) holes (\d+))");
    std::smatch m;
    ChannelReport r;
    if (!std::regex_search(line, m, pattern))
        return r;
    r.found = true;
    r.inPeak = m[1];
    r.inRms = m[2];
    r.inBad = std::stol(m[3]);
    r.inClicks = std::stol(m[4]);
    r.inHoles = std::stol(m[5]);
    r.outPeak = m[6];
    r.outRms = m[7];
    r.outBad = std::stol(m[8]);
    r.outClicks = std::stol(m[9]);
    r.outHoles = std::stol(m[10]);
    return r;
}

inline juce::AudioBuffer<float> toBuffer(const std::vector<Signal>& channels)
{
    const int n = channels.empty() ? 0 : static_cast<int>(channels[0].size());
    juce::AudioBuffer<float> buffer(static_cast<int>(channels.size()), n);
    for (std::size_t c = 0; c < channels.size(); ++c)
        buffer.copyFrom(static_cast<int>(c), 0, channels[c].data(), n);
    return buffer;
}

class DiagnosticsRig
{
public:
    DiagnosticsRig() { diagnostics = std::make_unique<vq6::AudioDiagnostics>("VQ-6", [this] { return nowMs; }); }

    juce::File folder() const { return juce::File(state.path().string()).getChildFile("Veltmoor Studio LLC"); }

    void prepare(double rate, int block, int channels = 2)
    {
        diagnostics->prepare(rate, block, channels, channels, 16, "Test Host");
    }

    /** One host block: input as it arrives, output as it leaves. */
    void block(const std::vector<Signal>& in, const std::vector<Signal>& out, double seconds = 0.0)
    {
        diagnostics->input(toBuffer(in));
        diagnostics->output(toBuffer(out), seconds);
    }
    void block(const std::vector<Signal>& inAndOut) { block(inAndOut, inAndOut); }

    /** Moves the clock to `ms` and runs one timer tick. */
    void tickAt(double ms)
    {
        nowMs = ms;
        diagnostics->timerCallback();
    }

    std::vector<std::string> messages() const { return logMessages(diagnostics->logFile()); }

    /** The last line starting with `prefix` ("" when there is none). */
    std::string last(const std::string& prefix) const
    {
        std::string found;
        for (const auto& m : messages())
            if (startsWith(m, prefix))
                found = m;
        return found;
    }

    int count(const std::string& prefix) const
    {
        int n = 0;
        for (const auto& m : messages())
            n += startsWith(m, prefix) ? 1 : 0;
        return n;
    }

    ScratchDir state;
    ScopedEnvironment stateHome{"XDG_STATE_HOME", state.path().c_str()};
    double nowMs = 0.0;
    std::unique_ptr<vq6::AudioDiagnostics> diagnostics;
};
} // namespace testsupport
