#pragma once
// A small, strict CLAP host for VQ-6's tools and tests: loads a .clap file,
// creates instances, and serves the host side of the interface — log,
// thread-check, params, latency, state, timer-support and (optionally)
// posix-fd-support — recording what the plug-in asks of it.
//
// Threads: the thread that constructs the host is its main thread. Whichever
// thread calls beginAudioThread() is the audio thread until endAudioThread().
// idle() on the main thread delivers request_callback and due timers, as a
// host's main loop would.

#include "ClapExtensions.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vq6::host
{
/** A loaded .clap file: entry initialised on load, deinitialised on close. */
class ClapLibrary
{
public:
    /** Empty (ok() false, error() says why) when the file cannot be loaded. */
    explicit ClapLibrary(const std::string& path);
    ~ClapLibrary();
    ClapLibrary(const ClapLibrary&) = delete;
    ClapLibrary& operator=(const ClapLibrary&) = delete;

    bool ok() const noexcept { return factory != nullptr; }
    const std::string& error() const noexcept { return problem; }
    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_factory_t* factory = nullptr;

private:
    void* handle = nullptr;
    std::string problem;
};

/** Input events owned by the list; output events copied as they are pushed. */
class EventList
{
public:
    EventList();
    /** Room for `events` events of up to 64 bytes, so pushes on the audio thread never allocate. */
    void reserve(std::size_t events);
    void clear();
    void addParamValue(std::uint32_t time, clap_id id, double value, void* cookie = nullptr);
    void addRaw(const clap_event_header_t* event);

    const clap_input_events_t* input() const noexcept { return &in; }
    const clap_output_events_t* output() const noexcept { return &out; }

    std::size_t size() const noexcept { return offsets.size(); }
    const clap_event_header_t* at(std::size_t i) const noexcept;

private:
    static std::uint32_t inSize(const clap_input_events_t*);
    static const clap_event_header_t* inGet(const clap_input_events_t*, std::uint32_t);
    static bool outPush(const clap_output_events_t*, const clap_event_header_t*);

    std::vector<std::uint8_t> storage;
    std::vector<std::size_t> offsets;
    clap_input_events_t in;
    clap_output_events_t out;
};

/** One process call over one input and one output port of 32-bit channels. */
struct ProcessCall
{
    ProcessCall(float** in, std::uint32_t inChannels, float** out, std::uint32_t outChannels, std::uint32_t frames,
                const EventList& inEvents, const EventList& outEvents, std::int64_t steadyTime = -1) noexcept;
    ProcessCall(const ProcessCall&) = delete;
    ProcessCall& operator=(const ProcessCall&) = delete;

    clap_audio_buffer_t input{};
    clap_audio_buffer_t output{};
    clap_process_t process{};
};

class ClapHost
{
public:
    struct Offer
    {
        bool log = true;
        bool threadCheck = true;
        bool params = true;
        bool latency = true;
        bool state = true;
        bool timerSupport = true;
        bool posixFdSupport = false;
        bool gui = false;
        bool contextMenu = false;
        /** When positive, every plug-in timer fires on one shared tick of
            this period, whatever period it asked for (Qtractor's ~30 ms). */
        std::uint32_t sharedTimerTickMs = 0;
    };

    /** What the plug-in's editor asked of the host's window. */
    struct GuiRequests
    {
        int resizes = 0;
        std::uint32_t lastWidth = 0, lastHeight = 0;
        int shows = 0, hides = 0, closes = 0;
    };

    /** Context-menu traffic: the targets populated and the actions performed. */
    struct MenuRequests
    {
        std::vector<clap_context_menu_target_t> populated;
        std::vector<clap_id> performed;
    };
    /** The host's own entries, as a host offers them for a parameter. */
    static constexpr clap_id kMenuAutomateAction = 101;
    static constexpr clap_id kMenuLearnAction = 102;

    explicit ClapHost(Offer offer);
    ClapHost() : ClapHost(Offer{}) {}
    ~ClapHost() = default;
    ClapHost(const ClapHost&) = delete;
    ClapHost& operator=(const ClapHost&) = delete;

    const clap_host_t* clapHost() const noexcept { return &host; }

    /** The plug-in this host serves (for callbacks and timers). */
    void attach(const clap_plugin_t* plugin) noexcept { served = plugin; }

    void beginAudioThread() noexcept;
    void endAudioThread() noexcept;

    /** Main thread: delivers request_callback and due timers; returns whether anything ran. */
    bool idle();

    std::vector<std::string> logMessages() const;
    bool logged(const std::string& message) const;
    void clearLog();

    std::atomic<int> restartRequests{0};
    std::atomic<int> callbackRequests{0};
    std::atomic<int> flushRequests{0};
    std::atomic<int> latencyChanges{0};
    std::atomic<int> rescans{0};
    std::atomic<int> dirtyMarks{0};
    std::vector<int> registeredFds() const;
    std::size_t registeredTimerCount() const;
    /** Until the next plug-in timer is due (0 when one is due; 1000 with none). */
    std::uint32_t millisecondsToNextTimer() const;
    GuiRequests guiRequests() const;
    MenuRequests menuRequests() const;

private:
    static const void* getExtension(const clap_host_t*, const char*);
    static void requestRestart(const clap_host_t*);
    static void requestProcess(const clap_host_t*);
    static void requestCallback(const clap_host_t*);
    static ClapHost* self(const clap_host_t*);

    Offer offer;
    clap_host_t host;
    const clap_plugin_t* served = nullptr;
    std::thread::id mainThread;
    std::atomic<std::thread::id> audioThread{};
    std::atomic<bool> callbackPending{false};

    mutable std::mutex lock;
    std::vector<std::string> messages;
    struct Timer
    {
        std::uint32_t periodMs;
        std::chrono::steady_clock::time_point due;
    };
    std::map<clap_id, Timer> timers;
    clap_id nextTimerId = 1;
    std::map<int, std::uint32_t> fds;
    std::chrono::steady_clock::time_point nextSharedTick{};
    GuiRequests gui;
    MenuRequests menus;

    friend struct HostExtensions;
};
} // namespace vq6::host
