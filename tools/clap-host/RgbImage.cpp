/*
 * Holds a picture as tightly packed 8-bit RGB, three bytes per pixel in rows from top to bottom,
 * and converts it to and from PNG with libpng's simplified API. An image whose width or height is
 * zero is empty, and the operations return an empty image or a fixed value for it instead of
 * touching pixels. scaled, cropped and meanDifference together let a test compare a window capture
 * with artwork or with another capture.
 */
#include "RgbImage.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vq6::host
{
// Negative sizes clamp to 0, giving an empty image; new pixels are black.
RgbImage::RgbImage(int width, int height)
    : w(std::max(width, 0)), h(std::max(height, 0)), data(static_cast<std::size_t>(w) * h * 3, 0)
{
}

RgbImage RgbImage::loadPng(const std::string& path)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0)
        return {};
    // Set after the header is read, so libpng converts any PNG, palette, grey or 16-bit, to 8-bit
    // RGBA.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) == 0)
    {
        png_image_free(&image);
        return {};
    }
    RgbImage result(static_cast<int>(image.width), static_cast<int>(image.height));
    for (std::size_t i = 0, n = static_cast<std::size_t>(result.w) * result.h; i < n; ++i)
        for (int c = 0; c < 3; ++c)
            result.data[i * 3 + c] = static_cast<std::uint8_t>(rgba[i * 4 + c] * rgba[i * 4 + 3] / 255);
    return result;
}

bool RgbImage::savePng(const std::string& path) const
{
    if (!valid())
        return false;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path.c_str(), 0, data.data(), 0, nullptr) != 0;
}

RgbImage RgbImage::scaled(int width, int height) const
{
    RgbImage out(width, height);
    if (!valid() || !out.valid())
        return out;
    // sx and sy are source pixels per output pixel. Shrinking a width of 4 to 3 gives sx = 4/3, so
    // output x = 1 covers [1.33, 2.67): two thirds each of source pixels 1 and 2.
    const double sx = static_cast<double>(w) / width, sy = static_cast<double>(h) / height;
    for (int oy = 0; oy < height; ++oy)
    {
        const double y0 = oy * sy, y1 = (oy + 1) * sy;
        for (int ox = 0; ox < width; ++ox)
        {
            const double x0 = ox * sx, x1 = (ox + 1) * sx;
            double sum[3]{}, weight = 0.0;
            // The min with h, and with w below, keeps a rounded-up edge inside the source.
            for (int y = static_cast<int>(y0); y < std::min(h, static_cast<int>(std::ceil(y1))); ++y)
            {
                const double wy = std::min(y1, y + 1.0) - std::max(y0, static_cast<double>(y));
                for (int x = static_cast<int>(x0); x < std::min(w, static_cast<int>(std::ceil(x1))); ++x)
                {
                    const double wx = std::min(x1, x + 1.0) - std::max(x0, static_cast<double>(x));
                    const auto* p = pixel(x, y);
                    for (int c = 0; c < 3; ++c)
                        sum[c] += p[c] * wx * wy;
                    weight += wx * wy;
                }
            }
            for (int c = 0; c < 3; ++c)
                out.pixel(ox, oy)[c] = static_cast<std::uint8_t>(std::lround(sum[c] / std::max(weight, 1e-9)));
        }
    }
    return out;
}

RgbImage RgbImage::cropped(PixelRect area) const
{
    // The rect is clipped to the image: on a 10x10 image, (8, 8, 5, 5) yields the 2x2 corner, and
    // a rect wholly outside yields an empty image.
    const int x0 = std::clamp(area.x, 0, w), y0 = std::clamp(area.y, 0, h);
    const int x1 = std::clamp(area.x + area.width, x0, w), y1 = std::clamp(area.y + area.height, y0, h);
    RgbImage out(x1 - x0, y1 - y0);
    for (int y = y0; y < y1; ++y)
        std::copy_n(pixel(x0, y), (x1 - x0) * 3, out.pixel(0, y - y0));
    return out;
}

double RgbImage::meanDifference(const RgbImage& other, const std::vector<PixelRect>& excluded) const
{
    if (w != other.w || h != other.h || !valid())
        return 255.0;
    double total = 0.0;
    std::size_t count = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            if (std::any_of(excluded.begin(), excluded.end(), [&](const PixelRect& r) { return r.contains(x, y); }))
                continue;
            const auto* a = pixel(x, y);
            const auto* b = other.pixel(x, y);
            for (int c = 0; c < 3; ++c)
                total += std::abs(a[c] - b[c]);
            count += 3;
        }
    // 0 when every pixel is excluded; e.g. one pixel differing by (30, 0, 0) gives 10.
    return count > 0 ? total / static_cast<double>(count) : 0.0;
}
} // namespace vq6::host
