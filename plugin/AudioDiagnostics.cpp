#include "AudioDiagnostics.h"

#include "../vendor/AtomicFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace vq6
{
namespace
{
constexpr const char* kVendorFolder = "Veltmoor Studio LLC";
constexpr std::size_t kLogStreamBuffer = 16 * 1024;

// A dropout: at least this many exact zeros with audio on both sides, inside one block.
constexpr int kHoleZeros = 16;

// A click is a jump J = |c - b| between the last two held samples that is
// large (J > kClickJump) and either stands out against both neighbouring
// steps (J > kIsolatedRatio · step + kIsolatedMargin: a spike or a lone
// step), or is followed by a jump back of more than kClickJump that lands
// within J / kReturnDivisor of where it started, with a quiet step before
// (J > kReturnRatio · previous step): a one-sample excursion.
constexpr float kClickJump = 0.5f;
constexpr float kIsolatedRatio = 8.0f;
constexpr float kIsolatedMargin = 0.05f;
constexpr float kReturnRatio = 4.0f;
constexpr float kReturnDivisor = 4.0f;

// The heartbeat flags an audio clock more than 5 % off the announced rate.
constexpr double kSlowestSpeed = 0.95;
constexpr double kFastestSpeed = 1.05;

// Capture: 6 s exported per file, ending a quarter second behind the write
// position; at least 1 s of it, so at least 1.5 s captured; and not when the
// input's peak (every seventh sample) is below -50 dBFS.
constexpr double kCaptureFileSeconds = 6.0;
constexpr double kCaptureGuardSeconds = 0.25;
constexpr double kCaptureMinimumSeconds = 1.0;
constexpr double kCaptureLeadSeconds = 0.5;
constexpr int kSilenceStride = 7;
constexpr float kSilencePeak = 0.003f;
// Rings are 8 s per channel and direction: no capture above this rate.
constexpr double kMaxCaptureRate = 768000.0;

/** Level in dB with one decimal, or "-inf" for (near) digital silence. */
juce::String level(double v)
{
    return v > 1e-9 ? juce::String(20.0 * std::log10(v), 1) + "dB" : juce::String("-inf");
}

juce::String withCrLf(const juce::String& text)
{
    return text.replace("\n", "\r\n");
}

/** Runs of at least kHoleZeros exact zeros with a non-zero sample (NaN
    included) before and after them inside the block. */
std::int64_t countHoles(const float* x, int n) noexcept
{
    std::int64_t holes = 0;
    int zeros = 0;
    bool sawAudio = false;
    for (int i = 0; i < n; ++i)
    {
        if (x[i] == 0.0f)
        {
            ++zeros;
            continue;
        }
        if (zeros >= kHoleZeros && sawAudio)
            ++holes;
        sawAudio = true;
        zeros = 0;
    }
    return holes;
}

/** Copies n samples into the ring at absolute positions start .. start + n - 1. */
void copyIntoRing(std::vector<float>& ring, std::int64_t start, const float* source, int n) noexcept
{
    const auto length = static_cast<std::int64_t>(ring.size());
    if (length == 0 || n <= 0)
        return;
    if (n > length)
    {
        // Only the newest `length` samples survive anyway.
        source += n - length;
        start += n - length;
        n = static_cast<int>(length);
    }
    const auto offset = static_cast<std::size_t>(start % length);
    const auto first = std::min(static_cast<std::size_t>(n), ring.size() - offset);
    std::memcpy(ring.data() + offset, source, first * sizeof(float));
    std::memcpy(ring.data(), source + first, (static_cast<std::size_t>(n) - first) * sizeof(float));
}
} // namespace

//==============================================================================
bool AudioDiagnostics::Stats::hasAnomalies() const noexcept
{
    for (int c = 0; c < 2; ++c)
        if (inBad[c] != 0 || outBad[c] != 0 || inClicks[c] != 0 || outClicks[c] != 0 || inHoles[c] != 0
            || outHoles[c] != 0)
            return true;
    return overruns > 0 || blockChanges > 0 || oversizeBlocks > 0;
}

void AudioDiagnostics::Stats::add(const Stats& later) noexcept
{
    calls += later.calls;
    samples += later.samples;
    blockChanges += later.blockChanges;
    oversizeBlocks += later.oversizeBlocks;
    overruns += later.overruns;
    stereoEqual += later.stereoEqual;
    stereoCompared += later.stereoCompared;
    minBlock = std::min(minBlock, later.minBlock);
    maxBlock = std::max(maxBlock, later.maxBlock);
    lastBlock = later.lastBlock;
    channels = later.channels;
    for (int c = 0; c < 2; ++c)
    {
        inPeak[c] = std::max(inPeak[c], later.inPeak[c]);
        outPeak[c] = std::max(outPeak[c], later.outPeak[c]);
        inSumSquares[c] += later.inSumSquares[c];
        outSumSquares[c] += later.outSumSquares[c];
        inBad[c] += later.inBad[c];
        outBad[c] += later.outBad[c];
        inClicks[c] += later.inClicks[c];
        outClicks[c] += later.outClicks[c];
        inHoles[c] += later.inHoles[c];
        outHoles[c] += later.outHoles[c];
    }
    maxLoad = std::max(maxLoad, later.maxLoad);
    cpuSeconds += later.cpuSeconds;
}

//==============================================================================
AudioDiagnostics::AudioDiagnostics(const juce::String& productName, Clock clockMs)
    : name(productName),
      logFolder(defaultFolder()),
      logPath(logFolder.getChildFile(productName + "-diagnostics.log")),
      clock(clockMs ? std::move(clockMs) : Clock(&juce::Time::getMillisecondCounterHiRes))
{
    // Best effort: without the folder every write below fails quietly.
    (void) logFolder.createDirectory();
    deleteLogIfTooLarge();
    startTimer(kTimerMs);
}

AudioDiagnostics::~AudioDiagnostics()
{
    stopTimer();
}

juce::File AudioDiagnostics::defaultFolder()
{
    // The XDG base-directory rules: a relative XDG_STATE_HOME is to be ignored.
    const auto stateHome = juce::SystemStats::getEnvironmentVariable("XDG_STATE_HOME", {});
    const auto base = juce::File::isAbsolutePath(stateHome)
                          ? juce::File(stateHome)
                          : juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".local/state");
    return base.getChildFile(kVendorFolder);
}

juce::File AudioDiagnostics::captureMarker() const
{
    return logFolder.getChildFile("capture.enable");
}

juce::File AudioDiagnostics::captureFile(const char* suffix) const
{
    return logFolder.getChildFile(name + suffix);
}

void AudioDiagnostics::deleteLogIfTooLarge() const
{
    if (logPath.existsAsFile() && logPath.getSize() > kMaxLogBytes)
        (void) logPath.deleteFile();
}

//==============================================================================
void AudioDiagnostics::write(const juce::String& text)
{
    const juce::ScopedLock lock(fileLock);
    deleteLogIfTooLarge();

    // The address tells apart instances that share the log.
    const auto tag = juce::String::toHexString(static_cast<juce::pointer_sized_int>(
                                                   reinterpret_cast<std::uintptr_t>(this)))
                         .getLastCharacters(5);
    const auto line = withCrLf(juce::Time::getCurrentTime().formatted("%Y-%m-%d %H:%M:%S ") + "[" + tag + "] "
                               + text + "\n");

    // Append mode: every write lands at the end even when another process
    // (a second host) appends to the same log.
    std::FILE* file = std::fopen(logPath.getFullPathName().toRawUTF8(), "ab");
    if (file == nullptr)
        return;
    std::setvbuf(file, nullptr, _IOFBF, kLogStreamBuffer);
    const char* bytes = line.toRawUTF8();
    std::fwrite(bytes, 1, std::strlen(bytes), file);
    std::fclose(file);
}

void AudioDiagnostics::prepare(double newSampleRate, int samplesPerBlock, int inputChannels, int outputChannels,
                               int latency, const juce::String& hostDescription)
{
    const juce::ScopedLock lock(fileLock);

    auto line = "PREPARE  sr=" + juce::String(newSampleRate) + " block=" + juce::String(samplesPerBlock)
                + " in/out ch=" + juce::String(inputChannels) + "/" + juce::String(outputChannels)
                + " latency=" + juce::String(latency) + " host=" + hostDescription;
    if (sampleRate > 0.0 && sampleRate != newSampleRate)
        line << " [SAMPLE RATE CHANGED " << juce::String(sampleRate) << " -> " << juce::String(newSampleRate) << "]";
    if (announcedBlock > 0 && announcedBlock != samplesPerBlock)
        line << " [BUFFER SIZE CHANGED " << juce::String(announcedBlock) << " -> " << juce::String(samplesPerBlock)
             << "]";

    sampleRate = newSampleRate;
    announcedBlock = samplesPerBlock;
    inHistoryValid.store(false);
    outHistoryValid.store(false);
    write(line);

    const auto marker = captureMarker();
    captureEnabled = marker.existsAsFile();
    const bool rateCapturable = std::isfinite(newSampleRate) && newSampleRate > 0.0 && newSampleRate <= kMaxCaptureRate;
    const auto length = captureEnabled && rateCapturable
                            ? static_cast<std::int32_t>(kCaptureRingSeconds * newSampleRate)
                            : std::int32_t{0};
    // A fresh vector, so a disarmed capture gives its memory back.
    for (auto* ring : {&captureIn[0], &captureIn[1], &captureOut[0], &captureOut[1]})
        std::vector<float>(static_cast<std::size_t>(length), 0.0f).swap(*ring);
    captureLength.store(length);
    captureWritePos.store(0);

    lastHeartbeatMs = clock();
    totals = Stats{};
}

//==============================================================================
void AudioDiagnostics::captureInto(std::vector<float>* ring, const juce::AudioBuffer<float>& buffer,
                                   int channels) noexcept
{
    const auto position = captureWritePos.load(std::memory_order_relaxed);
    for (int c = 0; c < channels; ++c)
        copyIntoRing(ring[c], position, buffer.getReadPointer(c), buffer.getNumSamples());
}

void AudioDiagnostics::measureChannels(const juce::AudioBuffer<float>& buffer, int channels, History* history,
                                       bool historyContinues, Direction into) noexcept
{
    const int n = buffer.getNumSamples();
    for (int c = 0; c < channels; ++c)
    {
        const float* x = buffer.getReadPointer(c);
        ChannelResult r;
        if (!historyContinues || !measureSmoothBlock(x, n, history[c], r))
            measureSampleBySample(x, n, history[c], historyContinues, r);
        into.peak[c] = std::max(into.peak[c], r.peak);
        into.sumSquares[c] += r.sumSquares;
        into.bad[c] += r.bad;
        into.clicks[c] += r.clicks;
        into.holes[c] += r.holes;
    }
}

bool AudioDiagnostics::measureSmoothBlock(const float* x, int n, History& h, ChannelResult& r) noexcept
{
    // A click needs a step of more than kClickJump between two held samples:
    // when no step in the held samples and the block is that large, and no
    // sample is bad, there is none to find and the history is simply the
    // block's last three samples.
    if (h.count < 3 || n < 3)
        return false;

    constexpr float kLargest = std::numeric_limits<float>::max();
    float peak = 0.0f;
    float maxStep = std::abs(h.s[2] - h.s[1]);
    float previous = h.s[2];
    double sum0 = 0.0, sum1 = 0.0, sum2 = 0.0, sum3 = 0.0; // four chains, so the adds overlap
    int zeros = 0;
    bool finite = true;
    const auto visit = [&](float v, double& sum) {
        const float a = std::abs(v);
        finite &= a <= kLargest; // false for NaN too
        peak = a > peak ? a : peak;
        const float step = std::abs(v - previous);
        maxStep = step > maxStep ? step : maxStep;
        previous = v;
        zeros += v == 0.0f ? 1 : 0;
        sum += static_cast<double>(v) * static_cast<double>(v);
    };
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        visit(x[i], sum0);
        visit(x[i + 1], sum1);
        visit(x[i + 2], sum2);
        visit(x[i + 3], sum3);
    }
    for (; i < n; ++i)
        visit(x[i], sum0);

    if (!finite || maxStep > kClickJump)
        return false;
    r.peak = peak;
    r.sumSquares = (sum0 + sum1) + (sum2 + sum3);
    r.holes = zeros >= kHoleZeros ? countHoles(x, n) : 0;
    h.s[0] = x[n - 3];
    h.s[1] = x[n - 2];
    h.s[2] = x[n - 1];
    return true;
}

void AudioDiagnostics::measureSampleBySample(const float* x, int n, History& h, bool historyContinues,
                                             ChannelResult& r) noexcept
{
    r.holes = countHoles(x, n);
    for (int i = 0; i < n; ++i)
    {
        const float v = x[i];
        if (!std::isfinite(v))
        {
            ++r.bad;
            h.count = 0;
            continue;
        }
        r.peak = std::max(r.peak, std::abs(v));
        r.sumSquares += static_cast<double>(v) * static_cast<double>(v);

        if (h.count < 3)
        {
            h.s[h.count++] = v;
            continue;
        }
        const float a = h.s[0], b = h.s[1], last = h.s[2];
        if (historyContinues)
        {
            const float jump = std::abs(last - b);
            const float after = std::abs(v - last);
            const float before = std::abs(b - a);
            const bool isolated = jump > kIsolatedRatio * after + kIsolatedMargin
                                  && jump > kIsolatedRatio * before + kIsolatedMargin;
            const bool returns = after > kClickJump && jump > kReturnRatio * before
                                 && std::abs(v - b) < jump / kReturnDivisor;
            if (jump > kClickJump && (isolated || returns))
                ++r.clicks;
        }
        h.s[0] = b;
        h.s[1] = last;
        h.s[2] = v;
    }
}

bool AudioDiagnostics::tryBeginMeasuring(std::atomic<bool>& historyValid, History* history, bool& continues) noexcept
{
    if (!statsLock.tryEnter())
    {
        // This block goes unmeasured: the next one starts a fresh click history.
        historyValid.store(false);
        return false;
    }
    continues = historyValid.exchange(true);
    if (!continues)
        history[0] = history[1] = History{};
    return true;
}

void AudioDiagnostics::input(const juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    const int measured = std::min(channels, 2);

    // The capture does not depend on the statistics lock: a block the
    // statistics skip is still in the recording, in step with the output ring.
    captureChannels.store(measured, std::memory_order_relaxed);
    captureBlock.store(n, std::memory_order_relaxed);
    if (captureLength.load(std::memory_order_relaxed) > 0)
        captureInto(captureIn, buffer, measured);

    bool continues = false;
    if (!tryBeginMeasuring(inHistoryValid, inHistory, continues))
        return;

    auto& s = interval;
    ++s.calls;
    s.samples += n;
    s.minBlock = std::min(s.minBlock, n);
    s.maxBlock = std::max(s.maxBlock, n);
    if (s.lastBlock != 0 && s.lastBlock != n)
        ++s.blockChanges;
    if (announcedBlock > 0 && n > announcedBlock)
        ++s.oversizeBlocks;
    s.lastBlock = n;
    s.channels = channels;

    measureChannels(buffer, measured, inHistory, continues,
                    {s.inPeak, s.inSumSquares, s.inBad, s.inClicks, s.inHoles});

    if (channels >= 2)
    {
        const float* left = buffer.getReadPointer(0);
        const float* right = buffer.getReadPointer(1);
        std::int64_t equal = 0;
        for (int i = 0; i < n; ++i)
            equal += right[i] == left[i] ? 1 : 0;
        s.stereoEqual += equal;
        s.stereoCompared += n;
    }
    statsLock.exit();
}

void AudioDiagnostics::noteOversize(int block, int processorBlock) noexcept
{
    if (!statsLock.tryEnter())
        return;
    if (!noteSent)
    {
        noteSent = true;
        notePending = true;
        noteBlock = block;
        noteAnnounced = processorBlock;
    }
    statsLock.exit();
}

void AudioDiagnostics::output(const juce::AudioBuffer<float>& buffer, double processingSeconds) noexcept
{
    const int n = buffer.getNumSamples();
    const int measured = std::min(buffer.getNumChannels(), 2);

    if (captureLength.load(std::memory_order_relaxed) > 0)
    {
        captureInto(captureOut, buffer, std::min(measured, captureChannels.load(std::memory_order_relaxed)));
        // Publishes both rings' new samples to the timer's export.
        captureWritePos.store(captureWritePos.load(std::memory_order_relaxed) + n, std::memory_order_release);
    }

    bool continues = false;
    if (!tryBeginMeasuring(outHistoryValid, outHistory, continues))
        return;

    auto& s = interval;
    measureChannels(buffer, measured, outHistory, continues,
                    {s.outPeak, s.outSumSquares, s.outBad, s.outClicks, s.outHoles});

    const double deadline = sampleRate > 0.0 ? n / sampleRate : 0.0;
    if (deadline > 0.0)
    {
        s.maxLoad = std::max(s.maxLoad, processingSeconds / deadline);
        if (processingSeconds > deadline)
            ++s.overruns;
    }
    s.cpuSeconds += processingSeconds;
    statsLock.exit();
}

//==============================================================================
juce::String AudioDiagnostics::describe(const Stats& s) const
{
    juce::String text;
    text << "calls=" << s.calls << " block " << s.minBlock << ".." << s.maxBlock << " (announced " << announcedBlock
         << ", changes " << s.blockChanges << ", oversize " << s.oversizeBlocks << ") ch=" << s.channels;

    const double samples = static_cast<double>(std::max<std::int64_t>(1, s.samples));
    for (int c = 0; c < std::min(s.channels, 2); ++c)
    {
        text << " | " << (c == 0 ? "L" : "R") << " in pk " << level(s.inPeak[c]) << " rms "
             << level(std::sqrt(s.inSumSquares[c] / samples)) << " bad " << s.inBad[c] << " clicks "
             << s.inClicks[c] << " holes " << s.inHoles[c] << " -> out pk " << level(s.outPeak[c]) << " rms "
             << level(std::sqrt(s.outSumSquares[c] / samples)) << " bad " << s.outBad[c] << " clicks "
             << s.outClicks[c] << " holes " << s.outHoles[c];
    }
    if (s.stereoCompared > 0)
        text << " | R==L "
             << juce::String(100.0 * static_cast<double>(s.stereoEqual) / static_cast<double>(s.stereoCompared))
             << "%";
    if (instanceCount != nullptr)
        text << " | instances=" << instanceCount->load();
    if (editorOpen)
        text << " | editor=" << (editorOpen() ? "open" : "closed");

    const double audioSeconds = samples / std::max(1.0, sampleRate);
    text << " | cpu max " << juce::String(100.0 * s.maxLoad) << "% of deadline avg "
         << juce::String(100.0 * s.cpuSeconds / audioSeconds, 1) << "% overruns " << s.overruns;
    return text;
}

//==============================================================================
void AudioDiagnostics::writeCapture()
{
    const juce::ScopedLock lock(fileLock);
    const std::int32_t length = captureLength.load();
    const int channels = captureChannels.load();
    if (length <= 0 || channels <= 0)
        return;

    const auto position = captureWritePos.load(std::memory_order_acquire);
    const auto n = std::min(static_cast<std::int64_t>(kCaptureFileSeconds * sampleRate),
                            position - static_cast<std::int64_t>(kCaptureLeadSeconds * sampleRate));
    if (n <= 0 || n < static_cast<std::int64_t>(kCaptureMinimumSeconds * sampleRate))
        return;
    const auto start = position - n - static_cast<std::int64_t>(kCaptureGuardSeconds * sampleRate);
    const auto ringIndex = [length, start](std::int64_t i) {
        return static_cast<std::size_t>((start + i) % length);
    };

    float peak = 0.0f;
    for (int c = 0; c < channels; ++c)
        for (std::int64_t i = 0; i < n; i += kSilenceStride)
            peak = std::max(peak, std::abs(captureIn[c][ringIndex(i)]));
    if (!(peak >= kSilencePeak))
        return;

    const int frames = static_cast<int>(n);
    juce::AudioBuffer<float> window(channels, frames);
    const auto exportRing = [&](const std::vector<float>* ring, const char* suffix) {
        for (int c = 0; c < channels; ++c)
        {
            float* out = window.getWritePointer(c);
            for (int i = 0; i < frames; ++i)
                out[i] = ring[c][ringIndex(i)];
        }
        const auto file = captureFile(suffix);
        if (file.isDirectory())
            return;
        (void) file.deleteFile();
        auto stream = file.createOutputStream();
        if (stream == nullptr)
            return;
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(stream.get(), sampleRate, static_cast<unsigned int>(channels), 32, {}, 0));
        if (writer == nullptr)
            return;
        stream.release(); // the writer owns it now
        (void) writer->writeFromAudioSampleBuffer(window, 0, frames);
    };
    exportRing(captureIn, "-live-input.wav");
    exportRing(captureOut, "-live-output.wav");

    juce::String info;
    info << "sampleRate=" << juce::String(sampleRate) << "\nblock=" << captureBlock.load() << "\nchannels=" << channels
         << "\ncapturedSamples=" << n << "\nstartSampleIndex=" << start << "\n"
         << (infoText ? infoText() : juce::String()) << "\n";
    (void) veltmoor::writeTextAtomically(captureFile("-live-info.txt"), withCrLf(info));
}

void AudioDiagnostics::timerCallback()
{
    // The whole tick holds fileLock: preparation resizes the capture rings
    // and resets the totals under the same lock.
    const juce::ScopedLock lock(fileLock);

    // Export before taking the statistics lock: its release is what orders
    // this tick's reads of the rings before the audio thread's later writes.
    if (captureEnabled && ++tickCount % kCaptureEveryTicks == 0)
        writeCapture();

    Stats snapshot;
    bool writeNote = false;
    {
        const juce::SpinLock::ScopedLockType stats(statsLock);
        snapshot = interval;
        interval = Stats{};
        writeNote = notePending;
        notePending = false;
    }
    if (writeNote)
        write("NOTE  host sent a block of " + juce::String(noteBlock) + " samples but announced "
              + juce::String(noteAnnounced) + " (handled safely by slicing)");

    // A host that is not processing leaves no lines.
    if (snapshot.calls == 0)
        return;
    if (snapshot.hasAnomalies())
        write("WARN  " + describe(snapshot));

    totals.add(snapshot);
    const double now = clock();
    const double elapsedMs = now - lastHeartbeatMs;
    if (elapsedMs < kHeartbeatMs)
        return;

    juce::String suffix;
    if (sampleRate > 0.0 && totals.samples > 0)
    {
        const double speed = static_cast<double>(totals.samples) / (elapsedMs / 1000.0);
        suffix << " | speed " << juce::String(speed) << " samples/s vs announced " << juce::String(sampleRate);
        const double ratio = speed / sampleRate;
        if (ratio < kSlowestSpeed || ratio > kFastestSpeed)
            suffix << "  <-- MISMATCH (host rate differs from announced, or playback stalled / offline render)";
    }
    const char* status = totals.hasAnomalies() ? "HEARTBEAT (see WARN lines) " : "OK  ";
    write(status + describe(totals) + suffix);
    totals = Stats{};
    lastHeartbeatMs = now;
}
} // namespace vq6
