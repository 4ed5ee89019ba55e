/*
 * Finds compiled-in data by the file name it was built from, by a linear scan of the generated
 * resource list; no match gives an empty Resource.
 */
#include "EmbeddedResources.h"

#include <BinaryData.h>

#include <cstring>

namespace vq6::resources
{
Resource find(const char* originalFileName) noexcept
{
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const char* name = BinaryData::namedResourceList[i];
        const char* original = BinaryData::getNamedResourceOriginalFilename(name);
        if (original != nullptr && std::strcmp(original, originalFileName) == 0)
        {
            int size = 0;
            const char* data = BinaryData::getNamedResource(name, size);
            // A size of zero or less becomes 0, so exists() reports false.
            return {data, size > 0 ? static_cast<std::size_t>(size) : 0};
        }
    }
    return {};
}
} // namespace vq6::resources
