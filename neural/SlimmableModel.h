#pragma once
// A model whose size can be switched at run time. Size is a fraction in
// [0, 1]; the active variant changes at the ascending breakpoints.

#include <vector>

namespace neural
{
class SlimmableModel
{
public:
    virtual ~SlimmableModel() = default;
    virtual void SetSlimmableSize(double size) = 0;
    virtual std::vector<double> GetSlimmableSizeBreakpoints() const = 0;
};
} // namespace neural
