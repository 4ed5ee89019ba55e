#pragma once
// AudioDiagnostics: what the host sent us and what we sent back, kept in a
// per-machine log a user can attach to "it crackles in my DAW".
//
// The audio thread measures every block (broken samples, peaks, energy,
// dropouts, clicks, block sizes, processing time against the block's
// deadline) into an interval record guarded by a spin lock it only ever
// tries once: when the timer holds it, the block is skipped, never waited
// for. Once a second the message-thread timer takes the interval, writes a
// WARN line when anything looked wrong, and every 30 s a heartbeat with the
// totals and the audio clock's speed. Preparation and release add one line
// each. Nothing is written while the host does not process.
//
// Files, in folder() = $XDG_STATE_HOME (else ~/.local/state) + "Veltmoor Studio LLC":
//   <name>-diagnostics.log     the log; deleted when it has grown past 2 MiB
//   capture.enable             present at preparation: capture the live audio
//   <name>-live-input.wav,     the last (at most) 6 s of input and output,
//   <name>-live-output.wav     rewritten every 10 s while the input is not silent
//   <name>-live-info.txt       what the capture is (rate, block, settings)
// Every file error is silent: a line that cannot be written is dropped.
//
// Threads: input, noteOversize and output on the audio thread (no waiting,
// no allocation, no text, no files); prepare and the caller's "RELEASE" on
// the host's preparation thread holding fileLock; timerCallback on the
// message thread. prepare is never called while a block is processed.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace vq6
{
class AudioDiagnostics : public juce::Timer
{
public:
    /** Measurements over one period; channels past the second are not measured. */
    struct Stats
    {
        static constexpr std::int32_t kNoBlockYet = 1 << 30;

        std::int64_t calls = 0;
        std::int64_t samples = 0;
        std::int64_t blockChanges = 0;
        std::int64_t oversizeBlocks = 0;
        std::int64_t overruns = 0;
        std::int64_t stereoEqual = 0;
        std::int64_t stereoCompared = 0;
        std::int32_t minBlock = kNoBlockYet;
        std::int32_t maxBlock = 0;
        std::int32_t lastBlock = 0;
        std::int32_t channels = 0;
        std::array<float, 2> inPeak{}, outPeak{};
        std::array<double, 2> inSumSquares{}, outSumSquares{};
        std::array<std::int64_t, 2> inBad{}, outBad{};
        std::array<std::int64_t, 2> inClicks{}, outClicks{};
        std::array<std::int64_t, 2> inHoles{}, outHoles{};
        double maxLoad = 0.0;
        double cpuSeconds = 0.0;

        /** Broken samples, clicks, holes, overruns, block changes or oversize blocks. */
        bool hasAnomalies() const noexcept;
        /** Adds a later period: counts and sums add, extremes combine, the
            last block and channel count are the later period's. */
        void add(const Stats& later) noexcept;
    };

    /** Milliseconds of a monotonic clock (the heartbeat's time base). */
    using Clock = std::function<double()>;

    static constexpr std::int64_t kMaxLogBytes = 2 * 1024 * 1024;
    static constexpr int kTimerMs = 1000;
    static constexpr double kHeartbeatMs = 30000.0;
    static constexpr int kCaptureEveryTicks = 10;
    static constexpr double kCaptureRingSeconds = 8.0;

    /** Creates the folder, deletes an over-large log and starts the 1 s timer.
        The clock defaults to the framework's high-resolution counter. */
    explicit AudioDiagnostics(const juce::String& productName, Clock clockMs = {});
    ~AudioDiagnostics() override;

    AudioDiagnostics(const AudioDiagnostics&) = delete;
    AudioDiagnostics& operator=(const AudioDiagnostics&) = delete;

    /** $XDG_STATE_HOME (when set to an absolute path, else ~/.local/state) + "Veltmoor Studio LLC". */
    static juce::File defaultFolder();

    const juce::File& folder() const noexcept { return logFolder; }
    const juce::File& logFile() const noexcept { return logPath; }
    juce::File captureMarker() const;
    juce::File captureFile(const char* suffix) const;
    /** Samples per capture ring: 8 s at the prepared rate while armed, else 0. */
    std::int32_t captureRingLength() const noexcept { return captureLength.load(); }

    /** Logs the preparation ("PREPARE  sr=..." with the rate and block-size
        changes), arms or disarms the capture and restarts the heartbeat. */
    void prepare(double sampleRate, int samplesPerBlock, int inputChannels, int outputChannels, int latency,
                 const juce::String& hostDescription);

    /** Audio thread: the host's block as it arrives. */
    void input(const juce::AudioBuffer<float>& buffer) noexcept;
    /** Audio thread: a block longer than the processor's block size (logged once per instance). */
    void noteOversize(int block, int processorBlock) noexcept;
    /** Audio thread: the block as it leaves, and how long processing it took. */
    void output(const juce::AudioBuffer<float>& buffer, double processingSeconds) noexcept;

    /** Appends one timestamped line under fileLock; a caller whose lines
        must stay together (preparation, release) holds it around them. */
    void write(const juce::String& text);

    /** The one-line summary of a period. */
    juce::String describe(const Stats& stats) const;

    /** Writes the capture files from the rings (see the file list above). */
    void writeCapture();

    /** Once a second: capture files, WARN and heartbeat lines. Public so a
        test can drive it without waiting. */
    void timerCallback() override;

    /** Serialises log lines, preparation and capture writing (recursive). */
    juce::CriticalSection fileLock;

    /** Set by the owner after construction; read on the message thread. */
    const std::atomic<std::int32_t>* instanceCount = nullptr;
    std::function<juce::String()> infoText;
    std::function<bool()> editorOpen;

private:
    /** The last three valid samples of a channel (oldest first), for clicks. */
    struct History
    {
        float s[3]{};
        std::int32_t count = 0;
    };

    struct Direction
    {
        std::array<float, 2>& peak;
        std::array<double, 2>& sumSquares;
        std::array<std::int64_t, 2>& bad;
        std::array<std::int64_t, 2>& clicks;
        std::array<std::int64_t, 2>& holes;
    };

    struct ChannelResult
    {
        float peak = 0.0f;
        double sumSquares = 0.0;
        std::int64_t bad = 0, clicks = 0, holes = 0;
    };

    /** One attempt at statsLock for one direction. False when the timer
        holds it; else true, with `continues` telling whether the click history
        goes on from the last measured block (it is cleared when not). */
    bool tryBeginMeasuring(std::atomic<bool>& historyValid, History* history, bool& continues) noexcept;
    void measureChannels(const juce::AudioBuffer<float>& buffer, int channels, History* history,
                         bool historyContinues, Direction into) noexcept;
    /** The common case in one pass: a continued history, no bad sample, no
        large step. False, with nothing changed, when the block needs the
        sample-by-sample rules. */
    static bool measureSmoothBlock(const float* x, int n, History& h, ChannelResult& r) noexcept;
    static void measureSampleBySample(const float* x, int n, History& h, bool historyContinues,
                                      ChannelResult& r) noexcept;
    void captureInto(std::vector<float>* ring, const juce::AudioBuffer<float>& buffer, int channels) noexcept;
    void deleteLogIfTooLarge() const;

    const juce::String name;
    juce::File logFolder;
    juce::File logPath;
    Clock clock;

    juce::SpinLock statsLock;
    Stats interval;
    Stats totals;
    double sampleRate = 0.0;
    double lastHeartbeatMs = 0.0;
    std::int32_t announcedBlock = 0;
    bool noteSent = false;
    bool notePending = false;
    bool captureEnabled = false;
    std::int32_t noteBlock = 0;
    std::int32_t noteAnnounced = 0;
    History inHistory[2];
    History outHistory[2];
    std::atomic<bool> inHistoryValid{true};
    std::atomic<bool> outHistoryValid{true};

    // The rings are sized at preparation only; the audio thread writes them
    // while the timer exports a window that ends a quarter second behind the
    // write position.
    std::vector<float> captureIn[2];
    std::vector<float> captureOut[2];
    std::atomic<std::int32_t> captureLength{0};
    std::atomic<std::int32_t> captureChannels{0};
    std::atomic<std::int32_t> captureBlock{0};
    std::int32_t tickCount = 0;
    std::atomic<std::int64_t> captureWritePos{0};
};
} // namespace vq6
