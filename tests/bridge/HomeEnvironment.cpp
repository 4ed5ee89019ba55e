// Every instance a bridge test creates reads the per-user calibration file and
// writes the diagnostics log: point HOME at an empty scratch folder so the
// real ones never take part.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace
{
class ScratchHome : public ::testing::Environment
{
public:
    void SetUp() override
    {
        home = std::make_unique<testsupport::ScratchDir>();
        ::setenv("HOME", home->path().c_str(), 1);
        // The diagnostics log goes to XDG_STATE_HOME when it is set: without
        // it, it follows HOME into the scratch folder.
        ::unsetenv("XDG_STATE_HOME");
    }
    void TearDown() override { home.reset(); }

private:
    std::unique_ptr<testsupport::ScratchDir> home;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new ScratchHome());
} // namespace
