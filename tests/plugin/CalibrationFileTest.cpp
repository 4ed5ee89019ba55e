// calibration.json: read once per new instance, written atomically on request.

#include "JuceTestEnvironment.h"
#include "ProcessorRig.h"
#include "TestSupport.h"

#include "vendor/AtomicFile.h"

#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::ProcessorRig;
using testsupport::ScopedHome;
using testsupport::ScratchDir;

namespace
{
std::filesystem::path calibrationPath(const ScratchDir& home)
{
    return home.path() / ".config" / "VQ-6" / "calibration.json";
}

void writeText(const std::filesystem::path& path, const std::string& text)
{
    // Creating the parent folders lets a test plant a file before any processor has made the
    // config folder.
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream is flushed and closed at the end of this statement, so the whole text
    // is on disk before the next ProcessorRig reads it.
    std::ofstream(path) << text;
}

std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path);
    // A missing file leaves the stream failed, so the result is an empty string rather than an
    // error.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
} // namespace

TEST(CalibrationFile, LivesInTheUserConfigFolder)
{
    ScratchDir home;
    ScopedHome scoped(home.path());
    ProcessorRig rig;
    EXPECT_EQ(rig.processor->getCalibrationFile().getFullPathName().toStdString(), calibrationPath(home).string());
    EXPECT_EQ(rig.processor->getFirstRunFile().getFullPathName().toStdString(),
              (home.path() / ".config" / "VQ-6" / "first_run.json").string());
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".config")); // asking touches nothing
}

TEST(CalibrationFile, ANewInstanceStartsFromTheFile)
{
    struct Case
    {
        const char* text;
        float source, level;
        const char* device;
    };
    // Each row gives the file text and the expected source, level and device. The first rows show
    // the level clamped (55 gives 40, -90 gives -20) and the source clamped (3 gives 1). The later
    // rows show an infinite level makes the whole file be ignored, not just that field.
    const Case cases[] = {
        {R"({"source": 1, "level": 55.0, "device": "X"})", 1.0f, 40.0f, "X"},
        {R"({"device": "X"})", 0.0f, 0.0f, "X"},
        {R"({"source": 0, "level": -7.5, "device": ""})", 0.0f, -7.5f, ""},
        {R"({"source": 3, "level": -90})", 1.0f, -20.0f, ""},
        // The source reads like a whole number: fractions below 1 are Line,
        // and sizes no integer holds still choose a side.
        {R"({"source": 0.5, "level": 3})", 0.0f, 3.0f, ""},
        {R"({"source": 1e47, "level": 3})", 1.0f, 3.0f, ""},
        {R"({"source": -1e47, "level": 3})", 0.0f, 3.0f, ""},
        // Ignored files leave the defaults: Line, 12.2 dBu, no device.
        {R"([1, 2, 3])", 0.0f, 12.2f, ""},
        {R"(not json)", 0.0f, 12.2f, ""},
        {R"("a string")", 0.0f, 12.2f, ""},
        {R"({"source": 1, "level": 1e999, "device": "Y"})", 0.0f, 12.2f, ""},
        {"", 0.0f, 12.2f, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // A fresh home per case matters because the file is read only when an instance is created,
        // so each case needs its own file and instance.
        ScratchDir home;
        ScopedHome scoped(home.path());
        writeText(calibrationPath(home), c.text);
        // The rig is built after the file is written, because construction is when the file is
        // read.
        ProcessorRig rig;
        EXPECT_EQ(rig.get("calibrationSource"), c.source);
        EXPECT_NEAR(rig.get("calibrationLevel"), c.level, 1e-5f);
        EXPECT_EQ(rig.processor->lastCalibratedDeviceName.get(), c.device);
    }
}

TEST(CalibrationFile, PersistWritesTheCalibrationAndCreatesTheFolder)
{
    ScratchDir home;
    ScopedHome scoped(home.path());
    ProcessorRig rig;
    rig.set("calibrationSource", 1.0f);
    rig.set("calibrationLevel", 19.0f);
    rig.processor->lastCalibratedDeviceName.set("RME Babyface Pro / Pro FS");
    ASSERT_TRUE(rig.processor->persistCalibration());

    // The written form is exact: source as an integer, level with one decimal, and the device name
    // verbatim, slash included.
    EXPECT_EQ(readText(calibrationPath(home)), R"({"source": 1, "level": 19.0, "device": "RME Babyface Pro / Pro FS"})");
    // A successful persist leaves no sibling .tmp file behind.
    EXPECT_FALSE(std::filesystem::exists(calibrationPath(home).string() + ".tmp"));

    ProcessorRig next; // the next instance on this machine starts calibrated
    EXPECT_EQ(next.get("calibrationSource"), 1.0f);
    EXPECT_NEAR(next.get("calibrationLevel"), 19.0f, 1e-5f);
    EXPECT_EQ(next.processor->lastCalibratedDeviceName.get(), "RME Babyface Pro / Pro FS");
}

TEST(CalibrationFile, TheLastInstanceToPersistWins)
{
    ScratchDir home;
    ScopedHome scoped(home.path());
    ProcessorRig first, second;
    first.set("calibrationLevel", 10.0f);
    second.set("calibrationLevel", 30.0f);
    // The second instance persists first, so the file ends up holding the first instance's 10.0.
    ASSERT_TRUE(second.processor->persistCalibration());
    ASSERT_TRUE(first.processor->persistCalibration());
    ProcessorRig third;
    EXPECT_NEAR(third.get("calibrationLevel"), 10.0f, 1e-5f);
    EXPECT_NEAR(second.get("calibrationLevel"), 30.0f, 1e-5f); // running instances are not told
}

TEST(CalibrationFile, AFailedWriteKeepsThePreviousFileAndLeavesNoTemporary)
{
    ScratchDir home;
    ScopedHome scoped(home.path());
    const auto target = calibrationPath(home);
    const std::string previous = R"({"source": 0, "level": 4.0, "device": "old"})";

    // The target is a directory: the rename fails.
    {
        // A directory sits at the target's path, so the final rename onto it cannot succeed.
        std::filesystem::create_directories(target);
        ProcessorRig rig;
        EXPECT_FALSE(rig.processor->persistCalibration());
        EXPECT_TRUE(std::filesystem::is_directory(target));
        EXPECT_FALSE(std::filesystem::exists(target.string() + ".tmp"));
        // Removing the directory frees the path for the read-only case below, which reuses the
        // same home.
        std::filesystem::remove(target);
    }
    // The folder cannot be created: a file stands where it should be.
    {
        ScratchDir otherHome;
        ScopedHome other(otherHome.path());
        // A plain file at the VQ-6 path makes creating the folder fail.
        writeText(otherHome.path() / ".config" / "VQ-6", "a file, not a folder");
        ProcessorRig rig;
        EXPECT_FALSE(rig.processor->persistCalibration());
        EXPECT_EQ(readText(otherHome.path() / ".config" / "VQ-6"), "a file, not a folder");
    }
    // The folder is read-only. Root ignores permissions, so the write is made
    // by an unprivileged child process.
    {
        writeText(target, previous);
        // Home and .config get full permissions so an unprivileged child can still traverse them.
        std::filesystem::permissions(home.path(), std::filesystem::perms::all);
        std::filesystem::permissions(home.path() / ".config", std::filesystem::perms::all);
        // The VQ-6 folder is read and execute only, so no temporary file can be created in it.
        std::filesystem::permissions(target.parent_path(),
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec
                                         | std::filesystem::perms::group_read | std::filesystem::perms::group_exec
                                         | std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
        const pid_t child = ::fork();
        if (child == 0)
        {
            // When running as root, the child switches to an unprivileged uid. Exiting with 3 if
            // that switch fails makes the parent's status check fail.
            if (::geteuid() == 0 && ::setuid(65534) != 0)
                ::_exit(3);
            // The exit code is inverted: 0 reports the expected failed write and 1 an unexpected
            // success. _exit skips the parent's atexit handlers in the child.
            const bool ok = veltmoor::writeTextAtomically(juce::File(target.string()), "{\"level\": 1.0}");
            ::_exit(ok ? 1 : 0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // This checks that the child ended by exiting, not by a signal, before its exit code is
        // read.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the write should have failed";
        // The previous content must survive the failed write untouched.
        EXPECT_EQ(readText(target), previous);
        EXPECT_FALSE(std::filesystem::exists(target.string() + ".tmp"));
    }
}
