#include "HostEventLoop.h"

#if JUCE_LINUX || JUCE_BSD
#include <juce_events/native/juce_linux_EventLoopInternal.h>
#endif

namespace juce
{
// Defined by the framework's Linux message loop: polls its descriptors once
// and runs the callbacks of those that are ready; false when none was.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace vq6::clap
{
namespace
{
// 10 ms keeps editor animation smooth and the bypass link well inside its 50 ms tick.
constexpr std::uint32_t kTimerPeriodMs = 10;
// Bounded so a flood of messages cannot starve the host's own main loop.
constexpr int kMaxRoundsPerPump = 64;
} // namespace

#if JUCE_LINUX || JUCE_BSD
struct HostEventLoop::FdListener : juce::LinuxEventLoopInternal::Listener
{
    explicit FdListener(HostEventLoop& owner) : owner(owner)
    {
        juce::LinuxEventLoopInternal::registerLinuxEventLoopListener(*this);
    }
    ~FdListener() override { juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener(*this); }
    void fdCallbacksChanged() override { owner.syncDescriptors(); }
    HostEventLoop& owner;
};
#else
struct HostEventLoop::FdListener
{
    explicit FdListener(HostEventLoop&) {}
};
#endif

HostEventLoop::HostEventLoop(const ClapHostProxy& hostProxy) : host(hostProxy) {}

HostEventLoop::~HostEventLoop()
{
    detach();
}

void HostEventLoop::attach()
{
    if (attached)
        return;
    attached = true;
    // With the descriptors registered, every framework event (messages,
    // timers, X11) wakes the host by itself; a periodic pump would only cost
    // an idle editor a hundred wake-ups a second. Without them, the host's
    // timer is all there is.
    if (host.posixFdSupport != nullptr && host.posixFdSupport->register_fd != nullptr
        && host.posixFdSupport->unregister_fd != nullptr)
    {
        fdListener = std::make_unique<FdListener>(*this);
        syncDescriptors();
    }
    else if (host.timerSupport != nullptr && host.timerSupport->register_timer != nullptr)
    {
        clap_id id = CLAP_INVALID_ID;
        if (host.timerSupport->register_timer(host.host, kTimerPeriodMs, &id))
            timerId = id;
    }
}

void HostEventLoop::detach()
{
    if (!attached)
        return;
    attached = false;
    fdListener.reset();
    if (host.posixFdSupport != nullptr && host.posixFdSupport->unregister_fd != nullptr)
        for (int fd : registeredFds)
            host.posixFdSupport->unregister_fd(host.host, fd);
    registeredFds.clear();
    if (timerId != CLAP_INVALID_ID && host.timerSupport != nullptr && host.timerSupport->unregister_timer != nullptr)
        host.timerSupport->unregister_timer(host.host, timerId);
    timerId = CLAP_INVALID_ID;
}

void HostEventLoop::syncDescriptors()
{
#if JUCE_LINUX || JUCE_BSD
    if (!attached || host.posixFdSupport == nullptr)
        return;
    const auto current = juce::LinuxEventLoopInternal::getRegisteredFds();
    const std::set<int> wanted(current.begin(), current.end());
    for (auto it = registeredFds.begin(); it != registeredFds.end();)
    {
        if (wanted.count(*it) == 0)
        {
            host.posixFdSupport->unregister_fd(host.host, *it);
            it = registeredFds.erase(it);
        }
        else
            ++it;
    }
    for (int fd : wanted)
        if (registeredFds.count(fd) == 0 && host.posixFdSupport->register_fd(host.host, fd, CLAP_POSIX_FD_READ))
            registeredFds.insert(fd);
#endif
}

void HostEventLoop::onTimer(clap_id)
{
    pump();
}

void HostEventLoop::onFd(int)
{
    pump();
}

void HostEventLoop::pump()
{
#if JUCE_LINUX || JUCE_BSD
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;
    for (int round = 0; round < kMaxRoundsPerPump; ++round)
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            break;
#endif
}
} // namespace vq6::clap
