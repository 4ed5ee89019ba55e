// Footswitch, host bypass and buffered bypass.
//
// In true-bypass mode the footswitch and the host's bypass are one control:
// the message thread keeps the two parameters equal, and the audio thread
// follows whichever moved last at once, before the link has caught up. In
// buffered-bypass mode they are independent: the footswitch chooses between
// the effect and the BufferedBypass sound, the host bypass still gives dry.

#include "PluginProcessor.h"

#include "ParameterIds.h"

namespace vq6
{
void VQ6Processor::syncLinkedBypass()
{
    const bool wasSyncing = syncing;
    syncing = true;

    const bool fs = isOn(footswitchValue);
    const bool hb = isOn(bypassValue);
    const bool bb = isOn(bufferedBypassValue);

    const auto setSwitch = [this](const char* id, bool on) {
        if (auto* param = parameters.getParameter(id))
        {
            param->beginChangeGesture();
            param->setValueNotifyingHost(on ? 1.0f : 0.0f);
            param->endChangeGesture();
        }
    };

    if (!bb && fs != hb)
    {
        // Leaving buffered mode, or a footswitch click, decides; otherwise the host moved its bypass.
        if (syncedBuffered || fs != syncedFootswitch)
            setSwitch(ids::bypass, fs);
        else
            setSwitch(ids::footswitch, hb);
    }

    syncedFootswitch = isOn(footswitchValue);
    syncedBypass = isOn(bypassValue);
    syncedBuffered = bb;

    syncing = wasSyncing;
}

void VQ6Processor::parameterChanged(const juce::String&, float)
{
    // Changes made on other threads (host automation on the audio thread) are
    // linked by the timer instead. The thread is checked first: `syncing`
    // belongs to the message thread and must not be read from another.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || !mm->isThisTheMessageThread())
        return;
    if (syncing)
        return;
    syncLinkedBypass();
}

void VQ6Processor::seedSwitchBookkeeping() noexcept
{
    lastFootswitch = isOn(footswitchValue);
    lastBypass = isOn(bypassValue);
    lastBuffered = isOn(bufferedBypassValue);
    // A disagreement found here counts as bypassed, whichever switch is on.
    if (!lastBuffered && lastFootswitch != lastBypass)
        footswitchLeads = lastFootswitch;
}

void VQ6Processor::updateSwitchBookkeeping(bool fs, bool hb, bool bb) noexcept
{
    if (lastBuffered && !bb)
        footswitchLeads = true;
    else if (!bb)
    {
        if (fs != lastFootswitch)
            footswitchLeads = true;
        else if (hb != lastBypass)
            footswitchLeads = false;
    }
    lastFootswitch = fs;
    lastBypass = hb;
    lastBuffered = bb;
}

void VQ6Processor::setMixTargets(bool fs, bool hb, bool bb) noexcept
{
    if (!bb)
    {
        hostBypassMix.setTargetValue((footswitchLeads ? fs : hb) ? 1.0f : 0.0f);
        bufferedBypassMix.setTargetValue(0.0f);
    }
    else
    {
        hostBypassMix.setTargetValue(hb ? 1.0f : 0.0f);
        bufferedBypassMix.setTargetValue(fs && !hb ? 1.0f : 0.0f);
    }
}
} // namespace vq6
