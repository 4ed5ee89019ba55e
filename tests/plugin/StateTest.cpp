// The state blob hosts keep in their projects.

#include "JuceTestEnvironment.h"
#include "ProcessorRig.h"

#include <cstring>

using testsupport::ProcessorRig;

namespace
{
// Captures the processor's current state blob as a host would store it.
juce::MemoryBlock saveState(vq6::VQ6Processor& p)
{
    juce::MemoryBlock blob;
    p.getStateInformation(blob);
    return blob;
}

// Hand-builds a blob in the processor's layout: a 4-byte magic, a 32-bit length, the XML and one
// zero byte. A non-negative storedLength replaces the true XML length, so tests can declare
// lengths the data does not back up.
juce::MemoryBlock blobWithXml(const std::string& xml, std::int64_t storedLength = -1)
{
    juce::MemoryOutputStream out;
    // The same magic the layout test expects in the first four bytes.
    out.writeInt(0x21324356);
    out.writeInt(static_cast<int>(storedLength >= 0 ? storedLength : static_cast<std::int64_t>(xml.size())));
    out.write(xml.data(), xml.size());
    // The trailing zero is not counted in the length, so a well-formed blob is 9 bytes longer than
    // its XML.
    out.writeByte(0);
    return out.getMemoryBlock();
}

/** A processor whose eight parameters are all away from their defaults. */
void setDistinctValues(ProcessorRig& rig)
{
    // Each value differs from its default (rate's default is 2.875), so a restore that falls back
    // to defaults shows up.
    rig.set("rate", 7.25f);
    rig.set("wave", 0.125f);
    rig.set("depth", 0.875f);
    rig.set("footswitch", 1.0f); // links the bypass on too
    rig.set("bufferedBypass", 1.0f);
    rig.set("calibrationSource", 1.0f);
    rig.set("calibrationLevel", -3.5f);
    rig.processor->lastCalibratedDeviceName.set("Apogee Duet 2 (2nd gen)");
}

// Expected values after a round trip. bypass is listed although it is never set, because setting
// footswitch turns it on.
const std::pair<const char*, float> kDistinctValues[] = {
    {"rate", 7.25f}, {"wave", 0.125f}, {"depth", 0.875f}, {"footswitch", 1.0f}, {"bypass", 1.0f},
    {"bufferedBypass", 1.0f}, {"calibrationSource", 1.0f}, {"calibrationLevel", -3.5f},
};
} // namespace

TEST(StateBlob, ByteLayoutIsMagicLengthSingleLineXmlAndATerminatingZero)
{
    ProcessorRig rig;
    const auto blob = saveState(*rig.processor);
    // More than 9 bytes means at least one byte of XML sits between the header and the terminator.
    ASSERT_GT(blob.getSize(), 9u);
    const auto* bytes = static_cast<const char*>(blob.getData());
    EXPECT_EQ(std::memcmp(bytes, "VC2!", 4), 0);
    std::uint32_t length = 0;
    // The length is read in host byte order and must equal the total size minus the 8-byte header
    // and the trailing zero.
    std::memcpy(&length, bytes + 4, 4);
    EXPECT_EQ(length, blob.getSize() - 9);
    EXPECT_EQ(bytes[blob.getSize() - 1], '\0');

    const std::string xml(bytes + 8, length);
    // rfind with position 0 is a starts-with test: the declaration and the root tag sit on one
    // line, separated by a space.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS", 0), 0u) << xml;
    EXPECT_EQ(xml.find('\n'), std::string::npos);
    EXPECT_NE(xml.find("lastCalibratedDeviceName=\"\""), std::string::npos);
    // A fresh instance stores rate at its default, 2.875.
    EXPECT_NE(xml.find("<PARAM id=\"rate\" value=\"2.875\"/>"), std::string::npos) << xml;
}

TEST(StateBlob, SaveThenLoadOnAFreshInstanceRestoresEverything)
{
    ProcessorRig source;
    setDistinctValues(source);
    const auto blob = saveState(*source.processor);

    ProcessorRig restored;
    // Loading into a separate instance proves the blob alone carries every value, the device name
    // included.
    restored.processor->setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    for (const auto& [id, value] : kDistinctValues)
        EXPECT_NEAR(restored.get(id), value, 1e-5f) << id;
    EXPECT_EQ(restored.processor->lastCalibratedDeviceName.get(), "Apogee Duet 2 (2nd gen)");
}

TEST(StateBlob, LoadingLinksFootswitchAndBypassAtOnce)
{
    // A project saved by a host that stored the two switches disagreeing.
    ProcessorRig rig;
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS lastCalibratedDeviceName=\"\">"
                            "<PARAM id=\"footswitch\" value=\"1.0\"/><PARAM id=\"bypass\" value=\"0.0\"/></PARAMETERS>";
    const auto blob = blobWithXml(xml);
    rig.processor->setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    // Both end up on or both off, whichever way the processor resolves the conflict.
    EXPECT_EQ(rig.get("footswitch") >= 0.5f, rig.get("bypass") >= 0.5f);
}

TEST(StateBlob, BadBlobsAreIgnoredAndTheInstanceKeepsItsState)
{
    ProcessorRig source;
    setDistinctValues(source);
    const auto good = saveState(*source.processor);
    // The XML alone: the 8-byte header is skipped and the trailing zero dropped.
    const std::string goodXml(static_cast<const char*>(good.getData()) + 8, good.getSize() - 9);

    std::vector<std::pair<std::string, juce::MemoryBlock>> cases;
    cases.emplace_back("eight bytes", juce::MemoryBlock(good.getData(), 8));
    cases.emplace_back("truncated XML", juce::MemoryBlock(good.getData(), good.getSize() / 2));
    auto wrongMagic = good;
    static_cast<char*>(wrongMagic.getData())[0] = 'X';
    cases.emplace_back("wrong magic", wrongMagic);
    cases.emplace_back("zero length", blobWithXml(goodXml, 0));
    // 0x90000000 is above 2^31, beyond what a signed 32-bit length can hold.
    cases.emplace_back("length above 2 GiB", blobWithXml(goodXml, 0x90000000LL));
    cases.emplace_back("garbage", blobWithXml("\x01\x02 not xml at all <<<"));
    std::string foreign = goodXml;
    // 11 and 13 are the lengths of "<PARAMETERS" and "</PARAMETERS>", so only the tag names change
    // and the XML stays well formed.
    foreign.replace(foreign.find("<PARAMETERS"), 11, "<OTHERPLUGIN");
    foreign.replace(foreign.rfind("</PARAMETERS>"), 13, "</OTHERPLUGIN>");
    cases.emplace_back("foreign root", blobWithXml(foreign));

    // Each bad blob goes to a fresh rig with a non-default rate and device name, and both must
    // survive the load untouched.
    for (const auto& [name, blob] : cases)
    {
        SCOPED_TRACE(name);
        ProcessorRig rig;
        rig.set("rate", 4.0f);
        rig.processor->lastCalibratedDeviceName.set("kept");
        rig.processor->setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
        EXPECT_NEAR(rig.get("rate"), 4.0f, 1e-5f);
        EXPECT_EQ(rig.processor->lastCalibratedDeviceName.get(), "kept");
    }
    ProcessorRig rig;
    // A null pointer with a nonzero size must also be rejected, leaving rate at its 2.875 default.
    rig.processor->setStateInformation(nullptr, 100);
    EXPECT_NEAR(rig.get("rate"), 2.875f, 1e-5f);
}

TEST(StateBlob, RootTagIsComparedIgnoringCase)
{
    ProcessorRig rig;
    // Lower-case root tag, while the PARAM child keeps its usual case.
    const auto blob = blobWithXml("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <parameters>"
                                  "<PARAM id=\"depth\" value=\"0.25\"/></parameters>");
    rig.processor->setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    EXPECT_NEAR(rig.get("depth"), 0.25f, 1e-5f);
}

TEST(StateBlob, AStoredLengthBeyondTheDataUsesTheBytesPresent)
{
    ProcessorRig rig;
    // The declared 100000 bytes exceed what follows the header, yet the XML actually present must
    // still load.
    const auto blob = blobWithXml("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS>"
                                  "<PARAM id=\"wave\" value=\"0.75\"/></PARAMETERS>",
                                  100000);
    rig.processor->setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    EXPECT_NEAR(rig.get("wave"), 0.75f, 1e-5f);
}

// A blob decides only what it holds validly: parameters it leaves out, or
// gives a non-numeric value, keep their current value instead of jumping to a
// default or to NaN.
TEST(StateBlob, MissingOrNonNumericValuesKeepTheCurrentValue)
{
    ProcessorRig rig;
    rig.set("rate", 6.0f);
    rig.set("depth", 0.3f);
    rig.set("calibrationLevel", 20.0f);
    // wave is valid; depth holds "nan", calibrationLevel holds a word, and rate has no value
    // attribute at all.
    const auto blob = blobWithXml("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS>"
                                  "<PARAM id=\"wave\" value=\"0.9\"/><PARAM id=\"depth\" value=\"nan\"/>"
                                  "<PARAM id=\"calibrationLevel\" value=\"loud\"/><PARAM id=\"rate\"/></PARAMETERS>");
    rig.processor->setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    EXPECT_NEAR(rig.get("wave"), 0.9f, 1e-5f);
    EXPECT_NEAR(rig.get("rate"), 6.0f, 1e-5f);
    EXPECT_NEAR(rig.get("depth"), 0.3f, 1e-5f);
    EXPECT_NEAR(rig.get("calibrationLevel"), 20.0f, 1e-5f);
}
