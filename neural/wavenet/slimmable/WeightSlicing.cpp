/*
 * Walks the full weight list in order and copies the kept part of each matrix into the narrow
 * list.
 */
#include "neural/wavenet/slimmable/WeightSlicing.h"

#include <stdexcept>

namespace neural
{
namespace slimmable_wavenet
{
const float* SliceCursor::take(size_t count)
{
    // Compared against what remains, so a huge count cannot overflow a sum.
    if (count > _full.size() - _position)
        throw std::runtime_error("SlimmableWavenet: weight list ends before the sliced layout does");
    const float* p = _full.data() + _position;
    _position += count;
    return p;
}

void extract_conv(SliceCursor& cursor, int full_inputs, int full_outputs, int taps, int kept_inputs,
                  int kept_outputs, bool has_bias)
{
    // Every full row is taken, kept or not, so the cursor stays aligned: 4 outputs, 3 inputs, 2
    // taps, keeping 2 and 2, reads 24 values and keeps 8.
    for (int row = 0; row < full_outputs; ++row)
    {
        const float* values = cursor.take(static_cast<size_t>(full_inputs) * static_cast<size_t>(taps));
        if (row >= kept_outputs)
            continue;
        for (int column = 0; column < kept_inputs; ++column)
            for (int k = 0; k < taps; ++k)
                cursor.keep(values[static_cast<size_t>(column) * static_cast<size_t>(taps) + static_cast<size_t>(k)]);
    }
    if (!has_bias)
        return;
    // The whole bias is consumed although only the first kept_outputs entries are copied.
    const float* bias = cursor.take(static_cast<size_t>(full_outputs));
    for (int row = 0; row < kept_outputs; ++row)
        cursor.keep(bias[row]);
}

void extract_conv1x1(SliceCursor& cursor, int full_inputs, int full_outputs, int kept_inputs, int kept_outputs,
                     bool has_bias)
{
    extract_conv(cursor, full_inputs, full_outputs, 1, kept_inputs, kept_outputs, has_bias);
}
} // namespace slimmable_wavenet
} // namespace neural
