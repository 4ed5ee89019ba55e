#include "AtomicFile.h"

#include <cstdio>

namespace veltmoor
{
namespace
{
constexpr size_t kWriteBufferBytes = 16384;
}

juce::File temporarySiblingOf(const juce::File& target)
{
    return target.getSiblingFile(target.getFileName() + ".tmp");
}

bool writeTextAtomically(const juce::File& target, const juce::String& text)
{
    if (target.getFullPathName().isEmpty())
        return false;
    if (!target.getParentDirectory().createDirectory())
        return false;

    const auto temp = temporarySiblingOf(target);
    {
        juce::FileOutputStream out(temp, kWriteBufferBytes);
        if (!out.openedOk())
            return false;
        // The stream appends to an existing file: a stale ".tmp" from a crash
        // must not end up in front of the new text.
        const bool written = out.setPosition(0) && out.truncate().wasOk()
                             && out.writeText(text, false, false, nullptr);
        out.flush();
        if (!written || out.getStatus().failed())
        {
            temp.deleteFile();
            return false;
        }
    }

    // rename(2) replaces the target in one step; File::moveFileTo would
    // delete the old file first and lose it if the move then failed.
    if (std::rename(temp.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        temp.deleteFile();
        return false;
    }
    return true;
}
} // namespace veltmoor
