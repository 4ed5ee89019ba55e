// libFuzzer entry: model files from users' disks must give a clear error or a
// working model, never a crash, hang or unbounded allocation.

#include "ModelFuzzInput.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzmodel::run(data, size);
    return 0;
}
