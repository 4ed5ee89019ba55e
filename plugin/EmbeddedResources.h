#pragma once
// Data compiled into the plug-in (pictures, the calibration table, factory
// presets), looked up by the file name it was built from.

#include <cstddef>

namespace vq6::resources
{
struct Resource
{
    const void* data = nullptr;
    std::size_t size = 0;

    bool exists() const noexcept { return data != nullptr && size > 0; }
};

/** The resource built from `originalFileName` ("PedalBackground.png"); empty when there is none. */
Resource find(const char* originalFileName) noexcept;
} // namespace vq6::resources
