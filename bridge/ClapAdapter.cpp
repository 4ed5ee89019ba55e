// The entry record and the plug-in factory: what a host finds in VQ-6.clap.

#include "ClapBridge.h"

#include <cstring>
#include <iostream>

namespace vq6::clap
{
namespace
{
std::uint32_t factoryPluginCount(const clap_plugin_factory_t*)
{
    return 1;
}

const clap_plugin_descriptor_t* factoryDescriptor(const clap_plugin_factory_t*, std::uint32_t)
{
    return &ClapBridge::descriptor;
}

const clap_plugin_t* factoryCreate(const clap_plugin_factory_t*, const clap_host_t* host, const char* pluginId)
{
    if (pluginId == nullptr || std::strcmp(pluginId, ClapBridge::descriptor.id) != 0)
    {
        std::cout << "Warning: CLAP asked for plugin_id '" << (pluginId != nullptr ? pluginId : "")
                  << "' and the plug-in's ID is '" << ClapBridge::descriptor.id << "'\n";
        return nullptr;
    }
    // The bridge holds the framework runtime for its whole life; the first
    // one in the process creates the message manager on this (the host's main) thread.
    auto* bridge = new ClapBridge(host);
    return bridge->clapPlugin();
}

const clap_plugin_factory_t pluginFactory{factoryPluginCount, factoryDescriptor, factoryCreate};

bool entryInit(const char*)
{
    return true;
}

void entryDeinit() {}

const void* entryFactory(const char* factoryId)
{
    if (factoryId != nullptr && std::strcmp(factoryId, CLAP_PLUGIN_FACTORY_ID) == 0)
        return &pluginFactory;
    return nullptr;
}
} // namespace
} // namespace vq6::clap

extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry{
    {1, 2, 7},
    vq6::clap::entryInit,
    vq6::clap::entryDeinit,
    vq6::clap::entryFactory,
};
