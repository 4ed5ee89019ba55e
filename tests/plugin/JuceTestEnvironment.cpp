#include "JuceTestEnvironment.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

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
        framework = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override
    {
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

ScopedHome::ScopedHome(const std::string& folder)
{
    if (const char* old = std::getenv("HOME"))
        previous = old;
    ::setenv("HOME", folder.c_str(), 1);
}

ScopedHome::~ScopedHome()
{
    ::setenv("HOME", previous.c_str(), 1);
}
} // namespace testsupport
