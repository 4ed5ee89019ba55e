// Footswitch, host bypass and buffered bypass, with the framework's message
// loop running for real (the 50 ms link timer, listeners on the message thread).
//
// What is heard is told apart with a square LFO at 0.5 Hz and depth 1: from
// 1 s to 2 s the effect path is at its silent plateau, so the effect gives 0
// while the dry and buffered paths give the (delayed) input.

#include "JuceTestEnvironment.h"
#include "ProcessorRig.h"

#include <cmath>
#include <thread>

using testsupport::Channels;
using testsupport::ProcessorRig;

namespace
{
constexpr float kLevel = 0.5f;

struct BypassRig : ProcessorRig
{
    explicit BypassRig(double rate = 48000.0) : ProcessorRig(1, 1), rate(rate)
    {
        set("rate", 0.5f);
        set("wave", 1.0f);
        set("depth", 1.0f);
    }

    void start()
    {
        prepare(rate, 256);
        // Into the LFO's silent plateau (phase 0.5 … 1 is 1 s … 2 s).
        render(static_cast<int>(1.2 * rate));
    }

    /** n samples of a constant input; returns the output. */
    std::vector<float> render(int n)
    {
        Channels in(1, std::vector<float>(static_cast<std::size_t>(n), kLevel));
        return run(in, 256)[0];
    }

    /** Sets parameters from another thread, as a host's audio-thread automation does. */
    void setOffMessageThread(std::initializer_list<std::pair<const char*, float>> values)
    {
        std::thread([&] {
            for (const auto& [id, v] : values)
                set(id, v);
        }).join();
    }

    double rate;
};

enum class Heard
{
    effect,
    passThrough // dry, or the BufferedBypass path (a pass-through until a capture is loaded)
};

Heard heard(const std::vector<float>& out)
{
    const float last = out.back();
    if (std::abs(last) < 1e-6f)
        return Heard::effect;
    EXPECT_NEAR(last, kLevel, 1e-6f);
    return Heard::passThrough;
}
} // namespace

TEST(BypassStates, WhatIsHeardForEveryModeAndSwitchSetting)
{
    struct Case
    {
        bool buffered, footswitch, bypass;
        Heard expected;
        bool footswitchAfter, bypassAfter; // after the link has run
    };
    const Case cases[] = {
        {false, false, false, Heard::effect, false, false},
        {false, true, false, Heard::passThrough, true, true},  // footswitch NORMAL: the host bypass follows
        {false, false, true, Heard::passThrough, true, true},  // host bypass on: the footswitch follows
        {true, false, false, Heard::effect, false, false},
        {true, true, false, Heard::passThrough, true, false},  // buffered sound; no link
        {true, false, true, Heard::passThrough, false, true},  // dry; no link
        {true, true, true, Heard::passThrough, true, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "buffered " << c.buffered << " footswitch " << c.footswitch
                                          << " bypass " << c.bypass);
        BypassRig rig;
        rig.start();
        if (c.buffered)
            rig.set("bufferedBypass", 1.0f);
        if (c.footswitch)
            rig.set("footswitch", 1.0f);
        if (c.bypass)
            rig.set("bypass", 1.0f);
        EXPECT_EQ(heard(rig.render(2000)), c.expected);
        testsupport::pumpMessages(80);
        EXPECT_EQ(rig.get("footswitch") >= 0.5f, c.footswitchAfter);
        EXPECT_EQ(rig.get("bypass") >= 0.5f, c.bypassAfter);
    }
}

TEST(BypassCrossfade, LastsTenMilliseconds)
{
    for (double rate : {44100.0, 48000.0})
    {
        SCOPED_TRACE(rate);
        BypassRig rig(rate);
        rig.start();
        rig.set("footswitch", 1.0f);
        const auto out = rig.render(2000);
        // Effect (0) to dry (kLevel): out = kLevel·v with v rising linearly over floor(0.01·rate) steps.
        const auto first = std::find_if(out.begin(), out.end(), [](float v) { return v != 0.0f; }) - out.begin();
        const auto landed = std::find(out.begin(), out.end(), kLevel) - out.begin();
        const int steps = static_cast<int>(std::floor(0.01 * rate));
        EXPECT_EQ(landed - first + 1, steps);
        EXPECT_NEAR(out[static_cast<std::size_t>(first + steps / 2)], kLevel * (steps / 2 + 1) / steps, 1e-5f);
    }
}

TEST(BypassLink, HostAutomationOnTheAudioThreadIsMirroredWithinOneTimerTick)
{
    BypassRig rig;
    rig.start();
    rig.setOffMessageThread({{"bypass", 1.0f}});
    // The audio follows in the next chunk, before any link ...
    EXPECT_EQ(heard(rig.render(1500)), Heard::passThrough);
    EXPECT_LT(rig.get("footswitch"), 0.5f);
    // ... and the timer mirrors it onto the footswitch (the LED goes out).
    testsupport::pumpMessages(70);
    EXPECT_GE(rig.get("footswitch"), 0.5f);
    EXPECT_EQ(heard(rig.render(1500)), Heard::passThrough);
}

TEST(BypassLink, WhenBothSwitchesMoveBetweenChunksTheFootswitchWins)
{
    BypassRig rig;
    rig.setOffMessageThread({{"footswitch", 1.0f}}); // NORMAL with the host bypass off, not linked yet
    rig.start();
    EXPECT_EQ(heard(rig.render(1500)), Heard::passThrough);

    // Both move before the next chunk: the footswitch (EFFECT) decides, not the bypass (on).
    rig.setOffMessageThread({{"footswitch", 0.0f}, {"bypass", 1.0f}});
    EXPECT_EQ(heard(rig.render(1500)), Heard::effect);
}

TEST(BypassLink, ADisagreementAtPreparationStartsBypassed)
{
    BypassRig rig;
    rig.setOffMessageThread({{"bypass", 1.0f}}); // footswitch EFFECT, bypass on, not yet linked
    rig.start();
    EXPECT_EQ(heard(rig.render(1500)), Heard::passThrough);
    testsupport::pumpMessages(70);
    EXPECT_GE(rig.get("footswitch"), 0.5f); // NORMAL
}

TEST(BypassLink, LeavingBufferedModeWithTheFootswitchOnNormalBypassesTheHostToo)
{
    BypassRig rig;
    rig.start();
    rig.set("bufferedBypass", 1.0f);
    rig.set("footswitch", 1.0f);
    EXPECT_LT(rig.get("bypass"), 0.5f);
    EXPECT_EQ(heard(rig.render(1500)), Heard::passThrough);

    rig.set("bufferedBypass", 0.0f);
    EXPECT_GE(rig.get("bypass"), 0.5f);
    EXPECT_EQ(heard(rig.render(1500)), Heard::passThrough);
}

// A steady sine crossfaded between paths keeps its amplitude only when the
// paths are sample-aligned; a misaligned copy would dip (comb notch).
TEST(BypassCrossfade, PathsStayAlignedThroughEveryFade)
{
    for (double rate : {44100.0, 48000.0, 96000.0})
    {
        SCOPED_TRACE(rate);
        ProcessorRig rig(1, 1);
        rig.set("depth", 0.0f);
        rig.prepare(rate, 128);
        const double freq = rate / 7.3; // far from any harmonic of the latency
        Channels in(1, std::vector<float>(static_cast<std::size_t>(0.3 * rate)));
        for (std::size_t i = 0; i < in[0].size(); ++i)
            in[0][i] = 0.5f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * freq * static_cast<double>(i) / rate));

        std::vector<float> out;
        const auto chunk = static_cast<std::size_t>(0.05 * rate);
        const char* toggles[][2] = {{"footswitch", "1"}, {"footswitch", "0"}, {"bufferedBypass", "1"},
                                    {"footswitch", "1"}, {"bypass", "1"}, {"bypass", "0"}};
        for (std::size_t k = 0; k < 6; ++k)
        {
            rig.set(toggles[k][0], toggles[k][1][0] == '1' ? 1.0f : 0.0f);
            Channels part(1, std::vector<float>(in[0].begin() + static_cast<long>(k * chunk),
                                                in[0].begin() + static_cast<long>((k + 1) * chunk)));
            const auto o = rig.run(part, 128)[0];
            out.insert(out.end(), o.begin(), o.end());
        }
        const int latency = rig.processor->getLatencySamples();
        for (std::size_t i = static_cast<std::size_t>(latency); i < out.size(); ++i)
            ASSERT_NEAR(out[i], in[0][i - static_cast<std::size_t>(latency)], 1e-5f) << "sample " << i;
    }
}
