#pragma once
// Small settings files written so that a reader only ever sees the old
// complete file or the new complete file.
//
// The text goes to a sibling named <file name> + ".tmp", is flushed, and the
// sibling is renamed onto the target in one step (POSIX rename replaces the
// target atomically). Every failure — the folder cannot be created, the
// temporary file cannot be opened or written, the rename fails (the target is
// a directory, say) — leaves the previous file untouched and no ".tmp" behind.

#include <juce_core/juce_core.h>

namespace veltmoor
{
/** The sibling the text is staged in. */
juce::File temporarySiblingOf(const juce::File& target);

/** Writes text (UTF-8, no byte-order mark) to target atomically, creating
    missing parent folders. Returns false, with nothing changed, on failure. */
bool writeTextAtomically(const juce::File& target, const juce::String& text);
} // namespace veltmoor
