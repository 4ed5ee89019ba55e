// Every instance a bridge test creates reads the per-user calibration file:
// point HOME at an empty scratch folder so the real one never takes part.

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
    }
    void TearDown() override { home.reset(); }

private:
    std::unique_ptr<testsupport::ScratchDir> home;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new ScratchHome());
} // namespace
