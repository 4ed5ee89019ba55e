/*
 * Sets up the whole test binary through a googletest global environment: before any test, HOME
 * points at a fresh scratch folder, XDG_STATE_HOME is unset and the framework's GUI initialiser
 * starts. Teardown undoes these in reverse order. The file also provides the message-loop pump and
 * ScopedEnvironment, which saves one variable and restores it later.
 */
#include "JuceTestEnvironment.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <utility>

namespace testsupport
{
namespace
{
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        home = std::make_unique<ScratchDir>();
        ::setenv("HOME", home->path().c_str(), 1);
        // The diagnostics log goes to XDG_STATE_HOME when it is set: without
        // it, it follows HOME into the scratch folder.
        ::unsetenv("XDG_STATE_HOME");
        framework = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override
    {
        // Reverse of SetUp: the framework is released while HOME still names an existing folder.
        framework.reset();
        home.reset();
    }

private:
    std::unique_ptr<ScratchDir> home;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> framework;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new JuceEnvironment());
} // namespace

void pumpMessages(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

ScopedEnvironment::ScopedEnvironment(std::string variable, const char* value) : name(std::move(variable))
{
    // An unset variable leaves previous empty, so the destructor unsets it rather than setting it
    // to an empty string.
    if (const char* old = std::getenv(name.c_str()))
        previous = old;
    if (value != nullptr)
        ::setenv(name.c_str(), value, 1);
    else
        ::unsetenv(name.c_str());
}

ScopedEnvironment::~ScopedEnvironment()
{
    if (previous)
        ::setenv(name.c_str(), previous->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}
} // namespace testsupport
