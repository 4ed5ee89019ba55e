// vq6-gui-idle-cost: the CPU an open, idle editor costs its host.
//
//   vq6-gui-idle-cost PATH/VQ-6.clap [SECONDS]
//
// Opens the editor in an X11 window as a host does, then serves the
// plug-in's descriptors and timers the way a host's main loop does (sleeping
// in poll until one is due) and prints the process's CPU time over the
// period as a share of one core. Needs DISPLAY (run under xvfb-run).

#include "ClapHost.h"
#include "EditorCallOrder.h"
#include "HostWindow.h"

#include <poll.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: vq6-gui-idle-cost PATH/VQ-6.clap [SECONDS]\n");
        return 2;
    }
    const double seconds = argc >= 3 ? std::atof(argv[2]) : 10.0;
    vq6::host::ClapLibrary library(argv[1]);
    if (!library.ok())
    {
        std::fprintf(stderr, "%s\n", library.error().c_str());
        return 1;
    }
    vq6::host::ClapHost::Offer offer;
    offer.gui = true;
    offer.posixFdSupport = true;
    vq6::host::ClapHost host(offer);
    const auto* plugin = library.factory->create_plugin(library.factory, host.clapHost(), "com.veltmoorstudio.vq6");
    if (plugin == nullptr || !plugin->init(plugin))
        return 1;
    host.attach(plugin);
    vq6::host::HostWindow window(640, 480);
    if (!window.ok())
    {
        std::fprintf(stderr, "%s\n", window.error().c_str());
        return 1;
    }
    window.map();
    if (!vq6::host::openEditor(plugin, window, vq6::host::GuiCallOrder::clapHeader).ok)
        return 1;

    const auto serve = [&](double forSeconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(forSeconds);
        while (std::chrono::steady_clock::now() < end)
        {
            std::vector<pollfd> fds;
            for (int fd : host.registeredFds())
                fds.push_back({fd, POLLIN, 0});
            ::poll(fds.data(), fds.size(), static_cast<int>(host.millisecondsToNextTimer()));
            host.idle();
        }
    };
    serve(1.0); // the first drawing is not idle
    const double before = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    serve(seconds);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double used = cpuSeconds() - before;
    std::printf("idle editor: %.3f s CPU in %.1f s = %.2f %% of one core\n", used, wall, 100.0 * used / wall);

    vq6::host::closeEditor(plugin);
    host.attach(nullptr);
    plugin->destroy(plugin);
    return 0;
}
