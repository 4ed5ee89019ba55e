// The audio thread measuring and capturing while the message thread's timer
// summarises and exports (run under ThreadSanitizer as well): no race, no
// lost block in the recording, and a capture window that is exactly the
// audio that was sent.

#include "DiagnosticsRig.h"
#include "ProcessorRig.h"

#include <atomic>
#include <thread>

using testsupport::DiagnosticsRig;

namespace
{
float indexed(std::int64_t k)
{
    return static_cast<float>(k % 977 + 1) / 2048.0f;
}

/** Runs `tick` on this thread each time the audio thread has done `every`
    more blocks, until it is done: a timer far faster than once a second, yet
    one that leaves the audio thread's try-lock mostly free, as the real one does. */
template <typename Tick>
void tickAlongside(const std::atomic<int>& blocksDone, const std::atomic<bool>& done, int every, Tick tick)
{
    int last = 0;
    while (!done.load())
    {
        const int now = blocksDone.load();
        if (now - last >= every)
        {
            tick();
            last = now;
        }
    }
}
} // namespace

TEST(DiagnosticsConcurrency, TimerTicksWhileTheAudioThreadMeasuresAndCaptures)
{
    DiagnosticsRig rig;
    ASSERT_TRUE(rig.diagnostics->captureMarker().create());
    rig.prepare(48000.0, 64);

    // Less audio than the 8 s ring holds: a real-time audio thread never laps
    // the window being exported, and neither does this unpaced one.
    constexpr int kBlock = 64;
    constexpr std::int64_t kTotal = 7 * 48000;
    std::atomic<bool> done{false};
    std::atomic<int> blocksDone{0};
    std::thread audio([&] {
        juce::AudioBuffer<float> in(2, kBlock), out(2, kBlock);
        for (std::int64_t written = 0; written < kTotal; written += kBlock)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < kBlock; ++i)
                {
                    in.setSample(c, i, indexed(written + i));
                    out.setSample(c, i, -indexed(written + i));
                }
            rig.diagnostics->input(in);
            if (written % 4096 == 0)
                rig.diagnostics->noteOversize(2048, 512);
            rig.diagnostics->output(out, 1e-4);
            ++blocksDone;
        }
        done.store(true);
    });

    // A tick per 0.05 s of audio: a capture export every half second of it.
    tickAlongside(blocksDone, done, 2400 / kBlock, [&] { rig.diagnostics->timerCallback(); });
    audio.join();
    // Ten more ticks export the final window.
    for (int t = 0; t < 10; ++t)
        rig.diagnostics->timerCallback();

    EXPECT_EQ(rig.count("NOTE"), 1);
    const auto info = testsupport::logMessages(rig.diagnostics->captureFile("-live-info.txt"));
    const auto wav = testsupport::readWav(rig.diagnostics->captureFile("-live-input.wav").getFullPathName().toStdString());
    ASSERT_EQ(wav.channels, 2);
    const std::int64_t n = 6 * 48000, start = kTotal - n - 12000;
    ASSERT_EQ(static_cast<std::int64_t>(wav.frames()), n);
    EXPECT_NE(std::find(info.begin(), info.end(), "startSampleIndex=" + std::to_string(start)), info.end());
    for (std::size_t i = 0; i < wav.frames(); ++i)
        ASSERT_EQ(wav.at(i, 1), indexed(start + static_cast<std::int64_t>(i))) << i;
}

// The processor on an audio thread and its diagnostics' timer on this one.
TEST(DiagnosticsConcurrency, ProcessorBlocksWhileItsTimerRuns)
{
    testsupport::ScratchDir state;
    testsupport::ScopedEnvironment stateHome("XDG_STATE_HOME", state.path().c_str());
    testsupport::ProcessorRig rig;
    rig.prepare(48000.0, 256);
    std::atomic<bool> done{false};
    std::atomic<int> blocksDone{0};
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 1024);
        juce::MidiBuffer midi;
        for (int b = 0; b < 400; ++b)
        {
            const int n = b % 4 == 0 ? 1024 : 256; // sliced and oversize now and then
            buffer.setSize(2, n, false, false, true);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    buffer.setSample(c, i, 0.2f * std::sin(0.01f * static_cast<float>(b * 256 + i)));
            rig.processor->processBlock(buffer, midi);
            ++blocksDone;
        }
        done.store(true);
    });
    tickAlongside(blocksDone, done, 10, [&] { rig.processor->getDiagnostics().timerCallback(); });
    audio.join();
    rig.processor->getDiagnostics().timerCallback();

    const auto messages = testsupport::logMessages(rig.processor->getDiagnostics().logFile());
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return testsupport::startsWith(m, "NOTE"); }),
              1);
    EXPECT_GE(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return testsupport::startsWith(m, "WARN"); }),
              1);
}
