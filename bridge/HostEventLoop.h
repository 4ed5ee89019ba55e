#pragma once
// Runs the framework's message loop on the host's main thread.
//
// On Linux a plug-in has no run loop of its own: the framework's message
// queue, its timers (the 50 ms bypass link, editor timers) and the X11
// connection are file descriptors that someone must service on the main
// thread. Where the host offers posix-fd-support, every framework descriptor
// is registered so messages are dispatched as soon as they arrive, and
// nothing else is needed; otherwise the host's timer-support drives a
// periodic pump. A host with neither runs no framework timers (messages
// posted to the main thread then wait).
//
// Contract: attach/detach and every callback on the host's main thread.

#include "ClapHostProxy.h"

#include <juce_events/juce_events.h>

#include <set>

namespace vq6::clap
{
class HostEventLoop
{
public:
    explicit HostEventLoop(const ClapHostProxy& host);
    ~HostEventLoop();
    HostEventLoop(const HostEventLoop&) = delete;
    HostEventLoop& operator=(const HostEventLoop&) = delete;

    void attach();
    void detach();

    /** Host timer tick: dispatches everything pending, without waiting. */
    void onTimer(clap_id id);
    /** A registered descriptor is ready. */
    void onFd(int fd);

    bool ownsTimer(clap_id id) const noexcept { return id == timerId && id != CLAP_INVALID_ID; }

    /** Dispatches pending framework messages and descriptor callbacks; never blocks. */
    static void pump();

private:
    void syncDescriptors();

    const ClapHostProxy& host;
    clap_id timerId = CLAP_INVALID_ID;
    std::set<int> registeredFds;
    struct FdListener;
    std::unique_ptr<FdListener> fdListener;
    bool attached = false;
};
} // namespace vq6::clap
