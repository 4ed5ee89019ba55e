#pragma once
// Cutting the weights of a narrower WaveNet out of a full one
// ("slice_channels_uniform"): every matrix keeps its leading rows and columns.
//
// A SliceCursor walks the full weight list in file order and appends the kept
// values to the narrow list; every read is bounds-checked, so a list that is
// shorter than the walk expects throws instead of reading past its end.

#include <cstddef>
#include <vector>

namespace neural
{
namespace slimmable_wavenet
{
class SliceCursor
{
public:
    SliceCursor(const std::vector<float>& full, std::vector<float>& out) : _full(full), _out(out) {}

    /** Throws std::runtime_error when fewer than count values are left. */
    const float* take(size_t count);
    void keep(float value) { _out.push_back(value); }
    size_t position() const { return _position; }

private:
    const std::vector<float>& _full;
    std::vector<float>& _out;
    size_t _position = 0;
};

/** One row-major matrix (outputs x inputs) and, with a bias, its outputs
    biases: keeps rows < kept_outputs, columns < kept_inputs and the first
    kept_outputs biases; advances past the whole matrix and bias. */
void extract_conv1x1(SliceCursor& cursor, int full_inputs, int full_outputs, int kept_inputs, int kept_outputs,
                     bool has_bias);

/** A convolution with taps (per output row, per input, `taps` values): keeps
    rows < kept_outputs, inputs < kept_inputs and all taps; then the first
    kept_outputs biases when it has them. */
void extract_conv(SliceCursor& cursor, int full_inputs, int full_outputs, int taps, int kept_inputs,
                  int kept_outputs, bool has_bias);
} // namespace slimmable_wavenet
} // namespace neural
