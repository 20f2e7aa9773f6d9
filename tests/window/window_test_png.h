// Reading back the PNG files the window host writes.
#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

namespace window_test {

// The RGBA pixels of a PNG file, rows top to bottom; empty (and a test failure) if it does not
// decode.
inline std::vector<unsigned char> decodePng(const std::vector<std::uint8_t>& png, int& w, int& h)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    std::vector<unsigned char> rgba;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
        ADD_FAILURE() << "not a PNG: " << image.message;
        return rgba;
    }
    image.format = PNG_FORMAT_RGBA;
    rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        ADD_FAILURE() << "broken PNG: " << image.message;
        rgba.clear();
        return rgba;
    }
    w = static_cast<int>(image.width);
    h = static_cast<int>(image.height);
    return rgba;
}

}  // namespace window_test
