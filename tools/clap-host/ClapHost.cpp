/*
 * Implements the host side of a CLAP test harness. ClapLibrary opens a shared object and resolves
 * its entry and plug-in factory. EventList packs CLAP events into one byte buffer and exposes it
 * through the interface's input and output event tables, and ProcessCall wires those lists and
 * caller-owned channel pointers into a clap_process_t. ClapHost gives the plug-in a clap_host_t
 * whose host_data points back at itself, so each static callback recovers the object through
 * self(); map, vector and GUI records share one mutex, while simple counters are atomics. idle(),
 * run on the main thread after attach(), delivers pending callbacks, due timers and readable
 * descriptors to the served plug-in.
 */
#include "ClapHost.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <poll.h>

namespace vq6::host
{
//================================================================ library

ClapLibrary::ClapLibrary(const std::string& path)
{
    // RTLD_NOW resolves every symbol at load, so an unresolvable library fails here rather than
    // during a test; RTLD_LOCAL keeps its symbols out of the global namespace.
    handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        // dlerror may return null, so the message falls back to a fixed text.
        const char* why = ::dlerror();
        problem = "cannot load '" + path + "': " + (why != nullptr ? why : "unknown error");
        return;
    }
    entry = static_cast<const clap_plugin_entry_t*>(::dlsym(handle, "clap_entry"));
    if (entry == nullptr)
    {
        problem = "'" + path + "' has no clap_entry";
        return;
    }
    // Short-circuit order means init is only called on an entry whose version is accepted. On
    // failure entry is cleared so the destructor never calls deinit on an entry that did not
    // initialise, while the handle stays set and is still closed there.
    if (!clap_version_is_compatible(entry->clap_version) || !entry->init(path.c_str()))
    {
        problem = "'" + path + "' refused to initialise";
        entry = nullptr;
        return;
    }
    // ok() rests on factory alone, so a library whose entry initialised but offers no factory
    // reports not ok yet is still deinitialised by the destructor.
    factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (factory == nullptr)
        problem = "'" + path + "' has no plug-in factory";
}

// Teardown reverses loading, deinit while the code is still mapped and then dlclose, skipping each
// step whose pointer is null.
ClapLibrary::~ClapLibrary()
{
    if (entry != nullptr)
        entry->deinit();
    if (handle != nullptr)
        ::dlclose(handle);
}

//================================================================= events

EventList::EventList()
{
    // The tables carry this object as ctx and static trampolines that cast it back; ctx is fixed
    // here, so a copied or moved list would still point at the original object.
    in.ctx = this;
    in.size = inSize;
    in.get = inGet;
    out.ctx = this;
    out.try_push = outPush;
}

void EventList::reserve(std::size_t events)
{
    // Sized for events of up to 64 bytes after rounding, so reserve(16) gives 1024 bytes and 16
    // offsets; larger or more events make the vectors grow and allocate.
    storage.reserve(events * 64);
    offsets.reserve(events);
}

void EventList::clear()
{
    // clear keeps capacity, so a list reserved once can be refilled block after block without
    // allocating again.
    storage.clear();
    offsets.clear();
}

void EventList::addRaw(const clap_event_header_t* event)
{
    // Events are kept 8-byte aligned: they hold doubles and pointers.
    const std::size_t at = (storage.size() + 7u) & ~std::size_t{7};
    // Worked example: with 20 bytes stored, at rounds up to 24 and an event of size 44 is padded
    // to 48, so storage grows to 72. Offsets rather than pointers are kept because resize may
    // reallocate and move every earlier event.
    storage.resize(at + ((event->size + 7u) & ~std::size_t{7}));
    // Only event->size bytes are copied; padding added by resize stays zero.
    std::memcpy(storage.data() + at, event, event->size);
    offsets.push_back(at);
}

void EventList::addParamValue(std::uint32_t time, clap_id id, double value, void* cookie)
{
    clap_event_param_value_t e{};
    e.header.size = sizeof(e);
    e.header.time = time;
    e.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    e.header.type = CLAP_EVENT_PARAM_VALUE;
    e.param_id = id;
    e.cookie = cookie;
    // -1 in note_id, port_index, channel and key is the interface's wildcard, so the value applies
    // to the parameter as a whole rather than to one note or channel.
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
    addRaw(&e.header);
}

const clap_event_header_t* EventList::at(std::size_t i) const noexcept
{
    // An index at or past size() gives nullptr instead of reading past offsets.
    return i < offsets.size() ? reinterpret_cast<const clap_event_header_t*>(storage.data() + offsets[i]) : nullptr;
}

std::uint32_t EventList::inSize(const clap_input_events_t* list)
{
    return static_cast<std::uint32_t>(static_cast<const EventList*>(list->ctx)->size());
}

const clap_event_header_t* EventList::inGet(const clap_input_events_t* list, std::uint32_t index)
{
    return static_cast<const EventList*>(list->ctx)->at(index);
}

bool EventList::outPush(const clap_output_events_t* list, const clap_event_header_t* event)
{
    // Null events and anything smaller than a header are refused with false, since addRaw reads
    // the header and copies event->size bytes. Accepted events are copied, so the plug-in may
    // reuse its buffer once try_push returns.
    if (event == nullptr || event->size < sizeof(clap_event_header_t))
        return false;
    static_cast<EventList*>(list->ctx)->addRaw(event);
    return true;
}

ProcessCall::ProcessCall(float** in, std::uint32_t inChannels, float** out, std::uint32_t outChannels,
                         std::uint32_t frames, const EventList& inEvents, const EventList& outEvents,
                         std::int64_t steadyTime) noexcept
{
    // The channel pointer arrays and both event lists are only referenced and must outlive every
    // use of process; copying is deleted because process points at this object's own input and
    // output buffers.
    input.data32 = in;
    input.channel_count = inChannels;
    output.data32 = out;
    output.channel_count = outChannels;
    // The default of -1 is the interface's value for a steady time that is not available.
    process.steady_time = steadyTime;
    process.frames_count = frames;
    // No transport is given, so the plug-in sees no tempo or position.
    process.transport = nullptr;
    process.audio_inputs = &input;
    process.audio_outputs = &output;
    process.audio_inputs_count = 1;
    process.audio_outputs_count = 1;
    process.in_events = inEvents.input();
    process.out_events = outEvents.output();
}

//=================================================================== host

struct HostExtensions
{
    // Each line is stored as the severity's integer value, ": " and the text, with a null message
    // stored as empty; the lock is held because plug-ins may log from any thread.
    static void log(const clap_host_t* h, clap_log_severity severity, const char* msg)
    {
        auto* host = ClapHost::self(h);
        std::lock_guard<std::mutex> guard(host->lock);
        host->messages.push_back(std::to_string(severity) + ": " + (msg != nullptr ? msg : ""));
    }
    // Compares against the thread that constructed the host.
    static bool isMainThread(const clap_host_t* h) { return std::this_thread::get_id() == ClapHost::self(h)->mainThread; }
    static bool isAudioThread(const clap_host_t* h)
    {
        // Outside beginAudioThread/endAudioThread audioThread holds a default id, which matches no
        // thread, so the answer is false.
        return std::this_thread::get_id() == ClapHost::self(h)->audioThread.load();
    }
    // Rescan, flush, latency and dirty callbacks only bump atomic counters for tests to read;
    // clear is accepted and ignored.
    static void rescan(const clap_host_t* h, clap_param_rescan_flags) { ++ClapHost::self(h)->rescans; }
    static void clear(const clap_host_t*, clap_id, clap_param_clear_flags) {}
    static void requestFlush(const clap_host_t* h) { ++ClapHost::self(h)->flushRequests; }
    static void latencyChanged(const clap_host_t* h) { ++ClapHost::self(h)->latencyChanges; }
    static void markDirty(const clap_host_t* h) { ++ClapHost::self(h)->dirtyMarks; }
    static bool registerTimer(const clap_host_t* h, std::uint32_t periodMs, clap_id* id)
    {
        auto* host = ClapHost::self(h);
        std::lock_guard<std::mutex> guard(host->lock);
        *id = host->nextTimerId++;
        // Ids start at 1 and only increase, so an unregistered id is not handed out again. The
        // stored period is at least 1 ms, and the first firing is due one requested period from
        // now.
        host->timers[*id] = {std::max<std::uint32_t>(periodMs, 1),
                             std::chrono::steady_clock::now() + std::chrono::milliseconds(periodMs)};
        return true;
    }
    static bool unregisterTimer(const clap_host_t* h, clap_id id)
    {
        auto* host = ClapHost::self(h);
        std::lock_guard<std::mutex> guard(host->lock);
        // False for an id that is not registered, so a second unregister is reported.
        return host->timers.erase(id) > 0;
    }
    static bool registerFd(const clap_host_t* h, int fd, clap_posix_fd_flags_t flags)
    {
        auto* host = ClapHost::self(h);
        std::lock_guard<std::mutex> guard(host->lock);
        // emplace leaves an existing entry untouched, so registering the same descriptor twice
        // fails and keeps the first flags.
        return host->fds.emplace(fd, flags).second;
    }
    static bool modifyFd(const clap_host_t* h, int fd, clap_posix_fd_flags_t flags)
    {
        auto* host = ClapHost::self(h);
        std::lock_guard<std::mutex> guard(host->lock);
        const auto it = host->fds.find(fd);
        // Only an already registered descriptor can change its flags.
        if (it == host->fds.end())
            return false;
        it->second = flags;
        return true;
    }
    static bool unregisterFd(const clap_host_t* h, int fd)
    {
        auto* host = ClapHost::self(h);
        std::lock_guard<std::mutex> guard(host->lock);
        return host->fds.erase(fd) > 0;
    }

    static bool requestResize(const clap_host_t* h, std::uint32_t width, std::uint32_t height)
    {
        auto* host = ClapHost::self(h);
        std::lock_guard<std::mutex> guard(host->lock);
        // Every request is granted and counted, and the last requested size is kept for tests to
        // compare against the editor's own report.
        ++host->gui.resizes;
        host->gui.lastWidth = width;
        host->gui.lastHeight = height;
        return true;
    }
    // Resize hints are accepted and ignored.
    static void resizeHintsChanged(const clap_host_t*) {}
    static bool requestShow(const clap_host_t* h)
    {
        auto* host = ClapHost::self(h);
        std::lock_guard<std::mutex> guard(host->lock);
        ++host->gui.shows;
        return true;
    }
    static bool requestHide(const clap_host_t* h)
    {
        auto* host = ClapHost::self(h);
        std::lock_guard<std::mutex> guard(host->lock);
        ++host->gui.hides;
        return true;
    }
    static void closed(const clap_host_t* h, bool)
    {
        auto* host = ClapHost::self(h);
        std::lock_guard<std::mutex> guard(host->lock);
        ++host->gui.closes;
    }

    static bool populate(const clap_host_t* h, const clap_context_menu_target_t* target,
                         const clap_context_menu_builder_t* builder)
    {
        auto* host = ClapHost::self(h);
        {
            std::lock_guard<std::mutex> guard(host->lock);
            // A null target is recorded as a global target with CLAP_INVALID_ID.
            host->menus.populated.push_back(target != nullptr ? *target
                                                              : clap_context_menu_target_t{CLAP_CONTEXT_MENU_TARGET_KIND_GLOBAL,
                                                                                           CLAP_INVALID_ID});
        }
        // Adds a title, an action entry, a separator and an unchecked check entry; the two action
        // ids are the host's constants, so perform can tell which host entry a test chose.
        const clap_context_menu_item_title_t title{"Host", true};
        const clap_context_menu_entry_t automate{"Show Automation", true, ClapHost::kMenuAutomateAction};
        const clap_context_menu_check_entry_t learn{"MIDI Learn", true, false, ClapHost::kMenuLearnAction};
        builder->add_item(builder, CLAP_CONTEXT_MENU_ITEM_TITLE, &title);
        builder->add_item(builder, CLAP_CONTEXT_MENU_ITEM_ENTRY, &automate);
        builder->add_item(builder, CLAP_CONTEXT_MENU_ITEM_SEPARATOR, nullptr);
        builder->add_item(builder, CLAP_CONTEXT_MENU_ITEM_CHECK_ENTRY, &learn);
        return true;
    }
    static bool perform(const clap_host_t* h, const clap_context_menu_target_t*, clap_id action)
    {
        auto* host = ClapHost::self(h);
        std::lock_guard<std::mutex> guard(host->lock);
        // Every action id is recorded, whether it belongs to a host entry or to the plug-in.
        host->menus.performed.push_back(action);
        return true;
    }
    // Popups are never offered: canPopup says so and popup refuses.
    static bool canPopup(const clap_host_t*) { return false; }
    static bool popup(const clap_host_t*, const clap_context_menu_target_t*, std::int32_t, std::int32_t, std::int32_t)
    {
        return false;
    }

    // The tables are static and shared by every host instance; each callback finds its own host
    // through the clap_host_t it receives.
    static constexpr clap_host_log_t logExt{log};
    static constexpr clap_host_gui_t guiExt{resizeHintsChanged, requestResize, requestShow, requestHide, closed};
    static constexpr clap_host_context_menu_t contextMenuExt{populate, perform, canPopup, popup};
    static constexpr clap_host_thread_check_t threadCheckExt{isMainThread, isAudioThread};
    static constexpr clap_host_params_t paramsExt{rescan, clear, requestFlush};
    static constexpr clap_host_latency_t latencyExt{latencyChanged};
    static constexpr clap_host_state_t stateExt{markDirty};
    static constexpr clap_host_timer_support_t timerExt{registerTimer, unregisterTimer};
    static constexpr clap_host_posix_fd_support_t fdExt{registerFd, modifyFd, unregisterFd};
};

// The constructing thread becomes the main thread that isMainThread reports.
ClapHost::ClapHost(Offer offerIn) : offer(offerIn), mainThread(std::this_thread::get_id())
{
    host.clap_version = CLAP_VERSION;
    // host_data is what self() casts back, linking each static callback to this object.
    host.host_data = this;
    host.name = "VQ-6 test host";
    host.vendor = "Veltmoor Studio LLC";
    host.url = "";
    host.version = "1.0.2";
    host.get_extension = getExtension;
    host.request_restart = requestRestart;
    host.request_process = requestProcess;
    host.request_callback = requestCallback;
}

ClapHost* ClapHost::self(const clap_host_t* h)
{
    return static_cast<ClapHost*>(h->host_data);
}

const void* ClapHost::getExtension(const clap_host_t* h, const char* id)
{
    // Each extension is returned only when its Offer flag is set, so a test can withhold one and
    // watch the plug-in's fallback; an unknown id gives nullptr.
    const auto& o = self(h)->offer;
    const auto is = [id](const char* name) { return std::strcmp(id, name) == 0; };
    if (is(CLAP_EXT_LOG) && o.log)
        return &HostExtensions::logExt;
    if (is(CLAP_EXT_THREAD_CHECK) && o.threadCheck)
        return &HostExtensions::threadCheckExt;
    if (is(CLAP_EXT_PARAMS) && o.params)
        return &HostExtensions::paramsExt;
    if (is(CLAP_EXT_LATENCY) && o.latency)
        return &HostExtensions::latencyExt;
    if (is(CLAP_EXT_STATE) && o.state)
        return &HostExtensions::stateExt;
    if (is(CLAP_EXT_TIMER_SUPPORT) && o.timerSupport)
        return &HostExtensions::timerExt;
    if (is(CLAP_EXT_POSIX_FD_SUPPORT) && o.posixFdSupport)
        return &HostExtensions::fdExt;
    if (is(CLAP_EXT_GUI) && o.gui)
        return &HostExtensions::guiExt;
    // Both the current and the compat context-menu ids map to the same table.
    if ((is(CLAP_EXT_CONTEXT_MENU) || is(CLAP_EXT_CONTEXT_MENU_COMPAT)) && o.contextMenu)
        return &HostExtensions::contextMenuExt;
    return nullptr;
}

void ClapHost::requestRestart(const clap_host_t* h)
{
    ++self(h)->restartRequests;
}

// Accepted with no effect.
void ClapHost::requestProcess(const clap_host_t*) {}

void ClapHost::requestCallback(const clap_host_t* h)
{
    ++self(h)->callbackRequests;
    // Only sets a flag; on_main_thread runs later from idle, so several requests before one idle
    // give a single callback while the counter records each.
    self(h)->callbackPending = true;
}

void ClapHost::beginAudioThread() noexcept
{
    audioThread = std::this_thread::get_id();
}

void ClapHost::endAudioThread() noexcept
{
    audioThread = std::thread::id{};
}

bool ClapHost::idle()
{
    bool ran = false;
    // Nothing runs until attach has named a plug-in.
    if (served == nullptr)
        return false;
    // exchange clears the flag atomically, so a request made while on_main_thread runs is kept for
    // the next idle rather than lost.
    if (callbackPending.exchange(false))
    {
        served->on_main_thread(served);
        ran = true;
    }

    // Ids and descriptors are gathered under the lock and served after it is released, because
    // on_timer and on_fd may call back into the timer or fd functions, which take the same mutex.
    std::vector<clap_id> due;
    std::vector<int> ready;
    {
        std::lock_guard<std::mutex> guard(lock);
        const auto now = std::chrono::steady_clock::now();
        if (offer.sharedTimerTickMs > 0)
        {
            // With a shared tick every registered timer fires together whatever its own period, so
            // with a 30 ms tick a 100 ms timer fires about every 30 ms. nextSharedTick starts at
            // the clock's epoch, so the first idle fires them all.
            if (now >= nextSharedTick)
            {
                nextSharedTick = now + std::chrono::milliseconds(offer.sharedTimerTickMs);
                for (const auto& [id, timer] : timers)
                    due.push_back(id);
            }
        }
        else
        {
            // Each timer is rescheduled one period from now rather than from its old due time, so
            // a late idle fires it once instead of in a burst of catch-ups.
            for (auto& [id, timer] : timers)
                if (timer.due <= now)
                {
                    due.push_back(id);
                    timer.due = now + std::chrono::milliseconds(timer.periodMs);
                }
        }
        for (const auto& [fd, flags] : fds)
        {
            // Only read interest is polled, with a zero timeout so idle never blocks; a descriptor
            // registered without read interest is never reported as ready.
            pollfd p{fd, static_cast<short>((flags & CLAP_POSIX_FD_READ) != 0 ? POLLIN : 0), 0};
            if (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0)
                ready.push_back(fd);
        }
    }
    // The plug-in's extensions are looked up on each call; gathered ids and descriptors are
    // dropped when it lacks the matching extension.
    const auto* timerExt = static_cast<const clap_plugin_timer_support_t*>(
        served->get_extension(served, CLAP_EXT_TIMER_SUPPORT));
    for (auto id : due)
        if (timerExt != nullptr)
        {
            timerExt->on_timer(served, id);
            ran = true;
        }
    const auto* fdExt = static_cast<const clap_plugin_posix_fd_support_t*>(
        served->get_extension(served, CLAP_EXT_POSIX_FD_SUPPORT));
    for (int fd : ready)
        if (fdExt != nullptr)
        {
            fdExt->on_fd(served, fd, CLAP_POSIX_FD_READ);
            ran = true;
        }
    return ran;
}

std::vector<std::string> ClapHost::logMessages() const
{
    std::lock_guard<std::mutex> guard(lock);
    return messages;
}

bool ClapHost::logged(const std::string& message) const
{
    std::lock_guard<std::mutex> guard(lock);
    // Matches any stored line containing message as a substring, severity prefix included.
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string& m) { return m.find(message) != std::string::npos; });
}

void ClapHost::clearLog()
{
    std::lock_guard<std::mutex> guard(lock);
    messages.clear();
}

std::vector<int> ClapHost::registeredFds() const
{
    std::lock_guard<std::mutex> guard(lock);
    std::vector<int> result;
    for (const auto& [fd, flags] : fds)
        result.push_back(fd);
    return result;
}

std::uint32_t ClapHost::millisecondsToNextTimer() const
{
    std::lock_guard<std::mutex> guard(lock);
    const auto now = std::chrono::steady_clock::now();
    // Starting one second ahead makes the answer 1000 when no timer is registered. With a shared
    // tick only the tick counts, otherwise the earliest due timer.
    auto next = now + std::chrono::seconds(1);
    if (offer.sharedTimerTickMs > 0 && !timers.empty())
        next = std::min(next, nextSharedTick);
    else
        for (const auto& [id, timer] : timers)
            next = std::min(next, timer.due);
    // Overdue times clamp to 0, and duration_cast truncates, so a timer due in 12.7 ms gives 12.
    return static_cast<std::uint32_t>(
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()));
}

ClapHost::GuiRequests ClapHost::guiRequests() const
{
    std::lock_guard<std::mutex> guard(lock);
    return gui;
}

ClapHost::MenuRequests ClapHost::menuRequests() const
{
    std::lock_guard<std::mutex> guard(lock);
    return menus;
}

std::size_t ClapHost::registeredTimerCount() const
{
    std::lock_guard<std::mutex> guard(lock);
    return timers.size();
}
} // namespace vq6::host
