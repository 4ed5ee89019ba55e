// The diagnostics log: line format and place, preparation lines, the audio
// measurements as the summary lines report them, the heartbeat, the live
// capture, and file faults that must stay silent. The timer is driven by
// hand with a clock the test moves.

#include "DiagnosticsRig.h"

#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>

#include <sys/resource.h>

using testsupport::ChannelReport;
using testsupport::DiagnosticsRig;
using testsupport::Signal;
using testsupport::channelReport;
using testsupport::startsWith;

namespace
{
// NaN and the infinities feed the bad-sample cases.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

Signal repeat(float value, int n)
{
    return Signal(static_cast<std::size_t>(n), value);
}

// Concatenates the parts in order into one block.
Signal join(std::initializer_list<Signal> parts)
{
    Signal out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The timestamp prefix a log line is expected to start with, including its trailing space.
// localtime_r is the reentrant POSIX form.
std::string localTime(std::time_t t)
{
    char text[32];
    std::tm local{};
    localtime_r(&t, &local);
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S ", &local);
    return text;
}
} // namespace

//==============================================================================
TEST(DiagnosticsLog, LineIsLocalTimeInstanceTagTextAndCrLf)
{
    DiagnosticsRig rig;
    // The two writes happen between before and after, so each line's second lies in that range.
    const auto before = std::time(nullptr);
    rig.diagnostics->write("first");
    rig.diagnostics->write("two\nlines");
    const auto after = std::time(nullptr);

    char address[32];
    std::snprintf(address, sizeof(address), "%lx", static_cast<unsigned long>(
                                                        reinterpret_cast<std::uintptr_t>(rig.diagnostics.get())));
    // The instance tag is the last five hex digits of the diagnostics object's address.
    const std::string tag = std::string(address).substr(std::strlen(address) - 5);

    const auto bytes = rig.diagnostics->logFile().loadFileAsString().toStdString();
    bool matched = false;
    // Tries every pair of seconds t <= u, so the test still passes if a second boundary falls
    // between the two writes. The embedded newline must become CRLF with no new prefix.
    for (auto t = before; t <= after && !matched; ++t)
        for (auto u = t; u <= after && !matched; ++u)
            matched = bytes == localTime(t) + "[" + tag + "] first\r\n" + localTime(u) + "[" + tag + "] two\r\nlines\r\n";
    EXPECT_TRUE(matched) << bytes;
}

TEST(DiagnosticsLog, LivesInTheXdgStateFolder)
{
    testsupport::ScratchDir home;
    testsupport::ScopedHome scopedHome(home.path().string());
    // With XDG_STATE_HOME unset, empty or relative, the folder is ~/.local/state plus the vendor
    // folder.
    const auto homeState = juce::File(home.path().string()).getChildFile(".local/state/Veltmoor Studio LLC");

    const std::string elsewhere = (home.path() / "elsewhere").string();

    struct Case
    {
        const char* name;
        const char* stateHome; // nullptr: unset
        juce::File expected;
    };
    const Case cases[] = {
        {"unset", nullptr, homeState},
        {"empty", "", homeState},
        {"relative, which the rules say to ignore", "relative/state", homeState},
        {"absolute", elsewhere.c_str(), juce::File(elsewhere).getChildFile("Veltmoor Studio LLC")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Sets or unsets the variable for this case only and restores it when the iteration ends.
        testsupport::ScopedEnvironment stateHome("XDG_STATE_HOME", c.stateHome);
        // A new diagnostics object per case, because the folder is chosen at construction.
        vq6::AudioDiagnostics diagnostics("VQ-6");
        EXPECT_EQ(diagnostics.folder().getFullPathName(), c.expected.getFullPathName());
        EXPECT_TRUE(c.expected.isDirectory()) << "created at construction";
        EXPECT_EQ(diagnostics.logFile().getFullPathName(),
                  c.expected.getChildFile("VQ-6-diagnostics.log").getFullPathName());
    }
}

TEST(DiagnosticsLog, OverLargeLogIsStartedAfreshAtConstructionAndBeforeAWrite)
{
    testsupport::ScratchDir state;
    testsupport::ScopedEnvironment stateHome("XDG_STATE_HOME", state.path().c_str());
    const auto log = juce::File(state.path().string()).getChildFile("Veltmoor Studio LLC/VQ-6-diagnostics.log");
    const auto grow = [&](std::size_t bytes) {
        ASSERT_TRUE(log.getParentDirectory().createDirectory());
        std::ofstream(log.getFullPathName().toStdString(), std::ios::binary | std::ios::app)
            << std::string(bytes, 'x');
    };

    // 3,000,000 bytes is more than kMaxLogBytes, which is 2 MiB (2,097,152 bytes), so construction
    // deletes the log.
    grow(3'000'000);
    vq6::AudioDiagnostics diagnostics("VQ-6");
    EXPECT_FALSE(log.exists()) << "a 3 MB log is deleted at construction";

    // Exactly 2 MiB is kept; one byte more is not.
    grow(static_cast<std::size_t>(vq6::AudioDiagnostics::kMaxLogBytes));
    diagnostics.write("kept");
    EXPECT_GT(log.getSize(), vq6::AudioDiagnostics::kMaxLogBytes);
    diagnostics.write("fresh");
    EXPECT_EQ(testsupport::logMessages(log), std::vector<std::string>{"fresh"});
}

//==============================================================================
TEST(DiagnosticsPrepare, LinesNameRateBlockChannelsLatencyHostAndChanges)
{
    DiagnosticsRig rig;
    auto& d = *rig.diagnostics;
    // The first line has no earlier values, so it shows no change notes. The identical third call
    // adds none. Changes in latency and host are not flagged.
    d.prepare(44100.0, 512, 1, 2, 106, "Test Host");
    d.prepare(48000.0, 256, 2, 2, 16, "Test Host");
    d.prepare(48000.0, 256, 2, 2, 16, "Test Host");
    // The fractional rate is printed as 88200.5, without extra digits.
    d.prepare(88200.5, 256, 2, 2, 200, "Other");

    EXPECT_EQ(rig.messages(),
              (std::vector<std::string>{
                  "PREPARE  sr=44100 block=512 in/out ch=1/2 latency=106 host=Test Host",
                  "PREPARE  sr=48000 block=256 in/out ch=2/2 latency=16 host=Test Host [SAMPLE RATE CHANGED 44100 -> "
                  "48000] [BUFFER SIZE CHANGED 512 -> 256]",
                  "PREPARE  sr=48000 block=256 in/out ch=2/2 latency=16 host=Test Host",
                  "PREPARE  sr=88200.5 block=256 in/out ch=2/2 latency=200 host=Other [SAMPLE RATE CHANGED 48000 -> "
                  "88200.5]",
              }));
}

// A host that stops processing leaves PREPARE and RELEASE only: no WARN, no heartbeat.
TEST(DiagnosticsTimer, NothingIsWrittenWhileTheHostIsNotProcessing)
{
    DiagnosticsRig rig;
    // The only line so far is PREPARE. 65 ticks, one second apart, with no audio write nothing.
    rig.prepare(48000.0, 64);
    for (int s = 1; s <= 65; ++s)
        rig.tickAt(1000.0 * s);
    EXPECT_EQ(rig.messages().size(), 1u);

    // One broken block: one WARN at the next tick, then silence again.
    rig.block({join({repeat(0.25f, 8), repeat(0.0f, 20), repeat(0.25f, 36)})});
    rig.tickAt(66000.0);
    for (int s = 67; s <= 200; ++s)
        rig.tickAt(1000.0 * s);
    {
        // write is called with fileLock held for the RELEASE line.
        const juce::ScopedLock lock(rig.diagnostics->fileLock);
        rig.diagnostics->write("RELEASE");
    }
    const auto messages = rig.messages();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_TRUE(startsWith(messages[0], "PREPARE"));
    EXPECT_TRUE(startsWith(messages[1], "WARN  calls=1 block 64..64"));
    // The one processing tick came 66 s after preparation: the heartbeat is
    // due, and its speed shows the stall.
    EXPECT_TRUE(startsWith(messages[2], "HEARTBEAT (see WARN lines) calls=1 "));
    EXPECT_NE(messages[2].find("MISMATCH"), std::string::npos);
    EXPECT_EQ(messages[3], "RELEASE");
}

//==============================================================================
namespace
{
// measure feeds each block as both input and output, so one expected count serves both sides.
struct SignalCase
{
    const char* name;
    std::vector<Signal> blocks; // mono blocks, in order
    long holes;
    long clicks;
    long bad;
    bool afterWarmUp = true; // a silent block first, so the click history continues
};

// Feeds each case's blocks as input and output, then reads the heartbeat.
ChannelReport measure(const SignalCase& c)
{
    // One channel at a 64-sample announced block.
    DiagnosticsRig rig;
    rig.prepare(48000.0, 64, 1);
    if (c.afterWarmUp)
        rig.block({repeat(0.0f, 64)});
    for (const auto& b : c.blocks)
        rig.block({b});
    // The tick at 30 s makes the heartbeat due. Its line carries the per-channel measurements read
    // back below.
    rig.tickAt(30000.0);
    const auto heartbeat = rig.messages().back();
    // A period with faults is reported with the HEARTBEAT prefix instead of OK. Both forms carry
    // the channel report.
    EXPECT_TRUE(startsWith(heartbeat, "OK  ") || startsWith(heartbeat, "HEARTBEAT")) << heartbeat;
    return channelReport(heartbeat, "L");
}
} // namespace

TEST(DiagnosticsMeasurements, HolesClicksAndBadSamplesPerCase)
{
    const Signal a = repeat(0.25f, 8);
    // A hole is 16 or more zeros with audio on both sides within one block. A step of 1.0 counts
    // as a click and a step of exactly 0.5 does not. A spike counts once, even when it sits on a
    // block's last sample. Without the silent warm-up block, no click is counted in the first
    // block.
    const SignalCase cases[] = {
        {"16 zeros between audio are one hole", {join({a, repeat(0.0f, 16), a})}, 1, 0, 0},
        {"15 zeros are none", {join({a, repeat(0.0f, 15), a})}, 0, 0, 0},
        {"zeros at the start of a block are none", {join({repeat(0.0f, 40), a})}, 0, 0, 0},
        {"zeros at the end of a block are none", {join({a, repeat(0.0f, 40)})}, 0, 0, 0},
        {"a run split over two blocks is none", {join({a, repeat(0.0f, 10)}), join({repeat(0.0f, 10), a})}, 0, 0, 0},
        {"two holes", {join({a, repeat(0.0f, 16), a, repeat(0.0f, 30), a})}, 2, 0, 0},
        {"a NaN after the zeros ends a hole", {join({a, repeat(0.0f, 16), {kNaN}, a})}, 1, 0, 1},
        {"a single-sample spike of 1.0 in silence", {join({repeat(0.0f, 10), {1.0f}, repeat(0.0f, 10)})}, 0, 1, 0},
        {"a step to 1.0 that stays", {join({repeat(0.0f, 10), repeat(1.0f, 10)})}, 0, 1, 0},
        {"a step of exactly 0.5 is not a click", {join({repeat(0.0f, 10), repeat(0.5f, 10)})}, 0, 0, 0},
        {"a spike on a block's last sample", {join({repeat(0.0f, 10), {1.0f}}), repeat(0.0f, 10)}, 0, 1, 0},
        {"a spike before the history is refilled", {join({repeat(0.0f, 10), {1.0f}, repeat(0.0f, 10)})}, 0, 0, 0,
         false},
        {"NaN and infinities are bad samples and break no sum", {join({a, {kNaN, kInf, -kInf}, a})}, 0, 0, 3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto r = measure(c);
        ASSERT_TRUE(r.found);
        EXPECT_EQ(r.inHoles, c.holes);
        EXPECT_EQ(r.outHoles, c.holes);
        EXPECT_EQ(r.inClicks, c.clicks);
        EXPECT_EQ(r.outClicks, c.clicks);
        EXPECT_EQ(r.inBad, c.bad);
        EXPECT_EQ(r.outBad, c.bad);
        // Bad samples must not make the RMS text "nan".
        EXPECT_EQ(r.inRms.find("nan"), std::string::npos);
    }
}

// Loud, fast audio is not mistaken for clicks: a steady full-scale sine up to
// a quarter of the rate (a 12 kHz tone at 48 kHz steps by a full 1.0 per
// sample). Its abrupt start from silence would be one, so the first block
// only fills the history.
TEST(DiagnosticsMeasurements, LoudTonesAreNotClicks)
{
    // Each tone has a whole number of periods in 4800 samples: 10 at 100 Hz, 48 at 1 kHz, 500 at 5
    // kHz and 1200 at 12 kHz. The second block therefore continues the first without a jump.
    for (const double hz : {100.0, 1000.0, 5000.0, 12000.0})
    {
        SCOPED_TRACE(hz);
        Signal tone(4800);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * hz * static_cast<double>(i) / 48000.0));
        const auto r = measure({"tone", {tone, tone}, 0, 0, 0, false});
        EXPECT_EQ(r.inClicks, 0);
        EXPECT_EQ(r.inHoles, 0);
    }
}

TEST(DiagnosticsMeasurements, LevelsOfValidSamplesOnly)
{
    struct Case
    {
        const char* name;
        Signal block;
        const char* peak;
        double rmsLinear; // -1: "-inf"
    };
    // Expected peaks: 0.5 gives -6.0dB, and 1e-8 gives -160.0dB. In the first case the RMS is
    // sqrt(0.3125 / 8) ≈ 0.198, or -14.1dB. The samples 5e-10 fall below 1e-9 and print as -inf.
    const Case cases[] = {
        // The squares of the valid samples over all 8 samples of the block.
        {"bad samples are excluded", {0.5f, kNaN, kInf, -kInf, -0.25f, 0.0f, 0.0f, 0.0f}, "-6.0dB",
         std::sqrt((0.25 + 0.0625) / 8.0)},
        {"full scale", repeat(1.0f, 8), "0.0dB", 1.0},
        {"1e-8 is still a level", repeat(1e-8f, 8), "-160.0dB", 1e-8},
        {"below 1e-9 is -inf", repeat(5e-10f, 8), "-inf", -1.0},
        {"digital silence", repeat(0.0f, 8), "-inf", -1.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        DiagnosticsRig rig;
        rig.prepare(48000.0, 8, 1);
        rig.block({c.block});
        rig.tickAt(30000.0);
        const auto r = channelReport(rig.messages().back(), "L");
        ASSERT_TRUE(r.found) << rig.messages().back();
        EXPECT_EQ(r.inPeak, c.peak);
        EXPECT_EQ(r.outPeak, c.peak);
        // The expected RMS text is built with juce::String to one decimal, as the log prints it.
        const auto rms = c.rmsLinear < 0.0 ? std::string("-inf")
                                           : juce::String(20.0 * std::log10(c.rmsLinear), 1).toStdString() + "dB";
        EXPECT_EQ(r.inRms, rms);
    }
}

TEST(DiagnosticsMeasurements, StereoEqualityAndMonoLines)
{
    struct Case
    {
        const char* name;
        std::vector<Signal> block;
        const char* stereoPart; // nullptr: none
    };
    const Signal left{0.1f, 0.2f, 0.3f, 0.4f};
    // In the second case frames 0 and 1 are equal and frames 2 and 3 differ, so R==L is 50%. Mono
    // lines have no R report and no R==L part.
    const Case cases[] = {
        {"identical channels", {left, left}, " | R==L 100%"},
        {"half the frames equal", {left, {0.1f, 0.2f, -0.3f, -0.4f}}, " | R==L 50%"},
        {"mono", {left}, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        DiagnosticsRig rig;
        rig.prepare(48000.0, 4, static_cast<int>(c.block.size()));
        rig.block(c.block);
        rig.tickAt(30000.0);
        const auto line = rig.messages().back();
        EXPECT_TRUE(channelReport(line, "L").found);
        EXPECT_EQ(channelReport(line, "R").found, c.block.size() == 2) << line;
        if (c.stereoPart != nullptr)
        {
            EXPECT_NE(line.find(c.stereoPart), std::string::npos) << line;
        }
        else
        {
            EXPECT_EQ(line.find("R==L"), std::string::npos) << line;
        }
    }
}

TEST(DiagnosticsMeasurements, BlockSizesOversizeAndTiming)
{
    DiagnosticsRig rig;
    rig.prepare(48000.0, 480, 1);
    // 10 ms blocks: one in 5 ms, one in 20 ms (an overrun), then a longer one.
    rig.block({repeat(0.1f, 480)}, {repeat(0.1f, 480)}, 0.005);
    rig.block({repeat(0.1f, 480)}, {repeat(0.1f, 480)}, 0.020);
    rig.block({repeat(0.1f, 960)}, {repeat(0.1f, 960)}, 0.005);
    rig.tickAt(1000.0);
    // 30 ms of processing for 40 ms of audio.
    EXPECT_EQ(rig.last("WARN"), "WARN  calls=3 block 480..960 (announced 480, changes 1, oversize 1) ch=1 | L in pk "
                                "-20.0dB rms -20.0dB bad 0 clicks 0 holes 0 -> out pk -20.0dB rms -20.0dB bad 0 "
                                "clicks 0 holes 0 | cpu max 200% of deadline avg 75.0% overruns 1");
}

TEST(DiagnosticsSummary, EveryFieldInOrder)
{
    DiagnosticsRig rig;
    rig.prepare(48000.0, 512);
    // instanceCount and editorOpen add the instances= and editor= fields to the summary.
    std::atomic<std::int32_t> instances{3};
    bool editorOpen = true;
    rig.diagnostics->instanceCount = &instances;
    rig.diagnostics->editorOpen = [&] { return editorOpen; };

    vq6::AudioDiagnostics::Stats s;
    s.calls = 4;
    s.samples = 2048;
    s.blockChanges = 1;
    s.oversizeBlocks = 2;
    s.overruns = 1;
    s.stereoEqual = 1024;
    s.stereoCompared = 2048;
    s.minBlock = 256;
    s.maxBlock = 1024;
    s.lastBlock = 512;
    s.channels = 2;
    s.inPeak = {1.0f, 0.5f};
    s.outPeak = {0.1f, 0.0f};
    // Mean squares of 0.25 and 0.01 over 2048 samples give RMS 0.5 (-6.0dB) and 0.1 (-20.0dB).
    s.inSumSquares = {2048 * 0.25, 2048 * 0.01}; // rms 0.5 and 0.1
    s.outSumSquares = {2048 * 0.0001, 0.0};      // rms 0.01 and 0
    s.inBad = {1, 0};
    s.outBad = {0, 2};
    s.inClicks = {3, 0};
    s.outClicks = {0, 4};
    s.inHoles = {5, 0};
    s.outHoles = {0, 6};
    s.maxLoad = 1.25;
    // cpuSeconds is 0.125 times the audio duration (2048 / 48000 s), which prints as avg 12.5%.
    // maxLoad 1.25 prints as 125%.
    s.cpuSeconds = 0.125 * 2048.0 / 48000.0;

    EXPECT_EQ(rig.diagnostics->describe(s).toStdString(),
              "calls=4 block 256..1024 (announced 512, changes 1, oversize 2) ch=2"
              " | L in pk 0.0dB rms -6.0dB bad 1 clicks 3 holes 5 -> out pk -20.0dB rms -40.0dB bad 0 clicks 0 holes 0"
              " | R in pk -6.0dB rms -20.0dB bad 0 clicks 0 holes 0 -> out pk -inf rms -inf bad 2 clicks 4 holes 6"
              " | R==L 50% | instances=3 | editor=open | cpu max 125% of deadline avg 12.5% overruns 1");

    editorOpen = false;
    s.channels = 1;
    // With one channel and nothing compared, the R report and the R==L part are left out.
    s.stereoCompared = 0;
    EXPECT_EQ(rig.diagnostics->describe(s).toStdString(),
              "calls=4 block 256..1024 (announced 512, changes 1, oversize 2) ch=1"
              " | L in pk 0.0dB rms -6.0dB bad 1 clicks 3 holes 5 -> out pk -20.0dB rms -40.0dB bad 0 clicks 0 holes 0"
              " | instances=3 | editor=closed | cpu max 125% of deadline avg 12.5% overruns 1");
}

//==============================================================================
// The heartbeat compares the samples that arrived in 30 s with the announced rate.
TEST(DiagnosticsHeartbeat, SpeedAndMismatchNote)
{
    struct Case
    {
        double ratio;
        const char* speed;
        bool mismatch;
    };
    // Rates within 4% of the announced rate pass; 6% off is flagged. 0.96 gives 288 blocks of 4800
    // in 30 s, which is 46080 samples/s.
    const Case cases[] = {
        {1.0, "48000", false}, {0.96, "46080", false}, {1.04, "49920", false},
        {0.94, "45120", true}, {1.06, "50880", true},  {0.5, "24000", true},
    };
    constexpr int kBlock = 4800;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.ratio);
        DiagnosticsRig rig;
        rig.nowMs = 5000.0; // the period starts at preparation
        rig.prepare(48000.0, kBlock);
        // ratio * 300 blocks of 4800 samples over 30 s.
        const int blocks = static_cast<int>(std::lround(c.ratio * 48000.0 * 30.0 / kBlock));
        const std::vector<Signal> block{repeat(0.1f, kBlock), repeat(0.1f, kBlock)};
        for (int b = 0; b < blocks - 1; ++b)
            rig.block(block);
        // One millisecond short of the 30 s period, so no heartbeat is written yet.
        rig.tickAt(5000.0 + 29999.0);
        EXPECT_EQ(rig.messages().size(), 1u) << "no heartbeat before 30 s";
        rig.block(block);
        rig.tickAt(5000.0 + 30000.0);

        const auto heartbeat = rig.messages().back();
        EXPECT_TRUE(startsWith(heartbeat, "OK  calls=" + std::to_string(blocks) + " block 4800..4800 ")) << heartbeat;
        const std::string suffix = std::string(" | speed ") + c.speed + " samples/s vs announced 48000";
        const std::string note = "  <-- MISMATCH (host rate differs from announced, or playback stalled / offline render)";
        const auto expectedEnd = c.mismatch ? suffix + note : suffix;
        ASSERT_GE(heartbeat.size(), expectedEnd.size());
        EXPECT_EQ(heartbeat.substr(heartbeat.size() - expectedEnd.size()), expectedEnd);

        // The next period starts empty.
        rig.block(block);
        rig.tickAt(5000.0 + 60000.0);
        EXPECT_TRUE(startsWith(rig.messages().back(), "OK  calls=1 ")) << rig.messages().back();
    }
}

//==============================================================================
namespace
{
/** A sample that names its own index, so a window's position can be checked. */
float indexed(std::int64_t k)
{
    // Values run from 1/2048 to 1000/2048 and are exact in float, so the WAV check can compare
    // with ASSERT_EQ.
    return static_cast<float>(k % 1000 + 1) / 2048.0f;
}

/** Feeds `seconds` of indexed stereo audio (output = -input) in blocks of 441. */
void feedIndexed(DiagnosticsRig& rig, std::int64_t& written, double seconds, float gain = 1.0f)
{
    constexpr int kBlock = 441;
    // The loop advances in whole 441-sample blocks. 1.4 s is 61740 samples, exactly 140 blocks.
    const auto end = written + static_cast<std::int64_t>(seconds * 44100.0);
    for (; written < end; written += kBlock)
    {
        Signal in(kBlock), out(kBlock);
        for (int i = 0; i < kBlock; ++i)
        {
            in[static_cast<std::size_t>(i)] = gain * indexed(written + i);
            // The output is the negated input, so expectWindow's sign tells the input file from
            // the output file.
            out[static_cast<std::size_t>(i)] = -in[static_cast<std::size_t>(i)];
        }
        rig.block({in, in}, {out, out});
    }
}

void tick(DiagnosticsRig& rig, int times)
{
    // Each tick moves the rig's clock forward one second.
    for (int t = 0; t < times; ++t)
        rig.tickAt(rig.nowMs + 1000.0);
}

/** Checks a capture file against the indexed signal from `start`. */
void expectWindow(const juce::File& file, std::int64_t start, std::int64_t frames, float sign)
{
    const auto wav = testsupport::readWav(file.getFullPathName().toStdString());
    ASSERT_EQ(wav.channels, 2) << file.getFileName();
    EXPECT_EQ(wav.sampleRate, 44100.0);
    ASSERT_EQ(static_cast<std::int64_t>(wav.frames()), frames);
    for (std::size_t i = 0; i < wav.frames(); ++i)
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ(wav.at(i, c), sign * indexed(start + static_cast<std::int64_t>(i))) << i;
}
} // namespace

TEST(DiagnosticsCapture, ArmedByTheMarkerWithEightSecondRings)
{
    DiagnosticsRig rig;
    rig.prepare(44100.0, 441);
    EXPECT_EQ(rig.diagnostics->captureRingLength(), 0) << "no marker";

    ASSERT_TRUE(rig.diagnostics->captureMarker().create());
    rig.prepare(44100.0, 441);
    // Eight seconds of frames: 8 * 44100 = 352800, and 8 * 48000 = 384000.
    EXPECT_EQ(rig.diagnostics->captureRingLength(), 352800);
    rig.prepare(48000.0, 441);
    EXPECT_EQ(rig.diagnostics->captureRingLength(), 384000);

    // Removing the marker takes effect at the next preparation; a folder of that name arms nothing.
    ASSERT_TRUE(rig.diagnostics->captureMarker().deleteFile());
    ASSERT_TRUE(rig.diagnostics->captureMarker().createDirectory());
    rig.prepare(48000.0, 441);
    EXPECT_EQ(rig.diagnostics->captureRingLength(), 0);
}

TEST(DiagnosticsCapture, FilesAtEveryTenthTickOnceOneAndAHalfSecondsAreCaptured)
{
    DiagnosticsRig rig;
    ASSERT_TRUE(rig.diagnostics->captureMarker().create());
    // These lines are appended to the info file after the fixed fields, each ending in CRLF.
    rig.diagnostics->infoText = [] { return juce::String("rate=2\nwave=0.5"); };
    rig.prepare(44100.0, 441);
    const auto input = rig.diagnostics->captureFile("-live-input.wav");
    const auto output = rig.diagnostics->captureFile("-live-output.wav");
    const auto info = rig.diagnostics->captureFile("-live-info.txt");

    std::int64_t written = 0;
    feedIndexed(rig, written, 1.4);
    tick(rig, 10);
    EXPECT_FALSE(input.exists()) << "1.4 s captured: too short";

    feedIndexed(rig, written, 0.6); // 2 s in all
    tick(rig, 9);
    EXPECT_FALSE(input.exists()) << "only every tenth tick writes";
    tick(rig, 1);
    // n = 2 s - 0.5 s; the window ends a quarter second before the write position.
    const std::int64_t n = 88200 - 22050, start = 88200 - n - 11025;
    expectWindow(input, start, n, 1.0f);
    expectWindow(output, start, n, -1.0f);
    EXPECT_EQ(info.loadFileAsString().toStdString(), "sampleRate=44100\r\nblock=441\r\nchannels=2\r\ncapturedSamples="
                                                     + std::to_string(n) + "\r\nstartSampleIndex="
                                                     + std::to_string(start) + "\r\nrate=2\r\nwave=0.5\r\n");

    // Past the ring's length: at most 6 s, the latest ones, read across the ring's end.
    feedIndexed(rig, written, 9.0);
    tick(rig, 10);
    const std::int64_t six = 6 * 44100;
    expectWindow(input, written - six - 11025, six, 1.0f);
    expectWindow(output, written - six - 11025, six, -1.0f);
}

TEST(DiagnosticsCapture, SilentInputWritesNothing)
{
    DiagnosticsRig rig;
    ASSERT_TRUE(rig.diagnostics->captureMarker().create());
    rig.prepare(44100.0, 441);
    std::int64_t written = 0;
    // Peaks just below 0.003 (the indexed signal peaks at 1000/2048).
    feedIndexed(rig, written, 3.0, 0.0029f * 2048.0f / 1000.0f);
    tick(rig, 10);
    EXPECT_FALSE(rig.diagnostics->captureFile("-live-input.wav").exists());
    EXPECT_FALSE(rig.diagnostics->captureFile("-live-info.txt").exists());
}

//==============================================================================
namespace
{
/** Writes past `bytes` fail with EFBIG, as on a full disk (the signal such a
    write raises is ignored meanwhile). */
class ScopedFileSizeLimit
{
public:
    // SIGXFSZ is ignored, so a write past the limit fails with EFBIG instead of ending the
    // process.
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Puts back both the old limit and the old handler.
    ~ScopedFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }
    // Copying is deleted, so the restore runs only once.
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    rlimit saved{};
    void (*previousHandler)(int) = SIG_DFL;
};

/** Everything a session does with the files: prepare, process, warn, heartbeat, capture, release. */
void fullSession(DiagnosticsRig& rig)
{
    rig.prepare(44100.0, 441);
    std::int64_t written = 0;
    feedIndexed(rig, written, 2.0);
    // The 32-sample block differs from the announced 441.
    rig.block({join({repeat(0.2f, 8), repeat(0.0f, 16), repeat(0.2f, 8)})}); // a hole: WARN
    // 40 one-second ticks cover several capture writes, which happen every tenth tick.
    tick(rig, 40);
    const juce::ScopedLock lock(rig.diagnostics->fileLock);
    rig.diagnostics->write("RELEASE");
}
} // namespace

TEST(DiagnosticsFaults, FileTroubleIsSilent)
{
    {
        SCOPED_TRACE("the folder cannot be created: a file stands where its parent should be");
        testsupport::ScratchDir scratch;
        const auto blocker = juce::File(scratch.path().string()).getChildFile("state");
        ASSERT_TRUE(blocker.create());
        // XDG_STATE_HOME points at a regular file, so the folder below it cannot be created.
        testsupport::ScopedEnvironment stateHome("XDG_STATE_HOME", blocker.getFullPathName().toRawUTF8());
        vq6::AudioDiagnostics diagnostics("VQ-6");
        diagnostics.prepare(48000.0, 64, 2, 2, 16, "Test Host");
        diagnostics.write("lost");
        // The timer callback is called directly, with no timer running.
        diagnostics.timerCallback();
        EXPECT_FALSE(diagnostics.folder().exists());
        EXPECT_TRUE(blocker.existsAsFile());
    }
    {
        SCOPED_TRACE("the log path is a directory");
        DiagnosticsRig rig;
        ASSERT_TRUE(rig.diagnostics->logFile().createDirectory());
        fullSession(rig);
        EXPECT_TRUE(rig.diagnostics->logFile().isDirectory());
    }
    {
        SCOPED_TRACE("the log is a full device");
        DiagnosticsRig rig;
        // The log is a link to /dev/full, so each write to it fails for lack of space.
        ASSERT_TRUE(juce::File("/dev/full").createSymbolicLink(rig.diagnostics->logFile(), false));
        fullSession(rig);
    }
    {
        SCOPED_TRACE("a disk that fills up: no file may grow past 4 KiB");
        DiagnosticsRig rig;
        ASSERT_TRUE(rig.diagnostics->captureMarker().create());
        ScopedFileSizeLimit limit(4096);
        fullSession(rig);
        // The capture stays armed although its files cannot grow.
        EXPECT_EQ(rig.diagnostics->captureRingLength(), 352800);
        EXPECT_LE(rig.diagnostics->logFile().getSize(), 4096);
        EXPECT_LE(rig.diagnostics->captureFile("-live-input.wav").getSize(), 4096);
    }
    {
        SCOPED_TRACE("capture files whose names are directories");
        DiagnosticsRig rig;
        ASSERT_TRUE(rig.diagnostics->captureMarker().create());
        for (const char* suffix : {"-live-input.wav", "-live-output.wav", "-live-info.txt"})
            ASSERT_TRUE(rig.diagnostics->captureFile(suffix).getChildFile("keep").create());
        fullSession(rig);
        for (const char* suffix : {"-live-input.wav", "-live-output.wav", "-live-info.txt"})
            EXPECT_TRUE(rig.diagnostics->captureFile(suffix).getChildFile("keep").existsAsFile()) << suffix;
        EXPECT_EQ(rig.count("WARN"), 1) << "the log itself still works";
    }
}
