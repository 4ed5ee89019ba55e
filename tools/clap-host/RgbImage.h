#pragma once
// An 8-bit RGB picture for on-screen tests: captures of windows, artwork
// loaded from PNG, scaled references, and the differences between them.

#include <cstdint>
#include <string>
#include <vector>

namespace vq6::host
{
struct PixelRect
{
    int x = 0, y = 0, width = 0, height = 0;
    bool contains(int px, int py) const noexcept { return px >= x && py >= y && px < x + width && py < y + height; }
};

class RgbImage
{
public:
    RgbImage() = default;
    RgbImage(int width, int height);

    /** Empty (valid() false) when the file is missing or not a PNG; alpha is
        composited over black. */
    static RgbImage loadPng(const std::string& path);
    bool savePng(const std::string& path) const;

    bool valid() const noexcept { return w > 0 && h > 0; }
    int width() const noexcept { return w; }
    int height() const noexcept { return h; }
    std::uint8_t* pixel(int x, int y) noexcept { return &data[(static_cast<std::size_t>(y) * w + x) * 3]; }
    const std::uint8_t* pixel(int x, int y) const noexcept { return &data[(static_cast<std::size_t>(y) * w + x) * 3]; }

    /** Area-averaged to a new size (each output pixel the mean of the input
        area it covers): the reference a correct scaled drawing approaches. */
    RgbImage scaled(int width, int height) const;
    RgbImage cropped(PixelRect area) const;

    /** Mean absolute difference per channel (0..255) over the pixels of a
        same-sized picture outside `excluded`; 255 when the sizes differ. */
    double meanDifference(const RgbImage& other, const std::vector<PixelRect>& excluded = {}) const;

private:
    int w = 0, h = 0;
    std::vector<std::uint8_t> data;
};
} // namespace vq6::host
