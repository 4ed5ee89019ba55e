#pragma once
// Framework set-up for the plug-in tests: one message manager for the whole
// binary (created on the main thread, which becomes the message thread), and
// HOME pointed at a scratch folder (XDG_STATE_HOME unset, so the diagnostics
// log follows it) so no test reads or writes the real per-user files.

#include <juce_events/juce_events.h>

#include <optional>
#include <string>

namespace testsupport
{
/** Runs the framework's message loop (timers, async calls, listeners) for ms milliseconds. */
void pumpMessages(int milliseconds);

/** Sets an environment variable (unsets it, for nullptr) for the lifetime of the object. */
class ScopedEnvironment
{
public:
    ScopedEnvironment(std::string variable, const char* value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name;
    std::optional<std::string> previous;
};

/** Points HOME at the given folder for the lifetime of the object. */
class ScopedHome : public ScopedEnvironment
{
public:
    explicit ScopedHome(const std::string& folder) : ScopedEnvironment("HOME", folder.c_str()) {}
};
} // namespace testsupport
