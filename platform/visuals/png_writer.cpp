#include "png_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <png.h>

std::vector<std::uint8_t> encodePng(int width, int height, const std::uint8_t* rgba)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    // The first call sizes the file, the second writes it.
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba, 0, nullptr)) return {};
    std::vector<std::uint8_t> png(size);
    if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgba, 0, nullptr)) return {};
    png.resize(size);
    return png;
}

bool writePngFile(const std::string& path, int width, int height, const std::uint8_t* rgba,
                  std::string& error)
{
    const std::vector<std::uint8_t> png = encodePng(width, height, rgba);
    if (png.empty()) {
        error = "cannot write " + path + ": the image cannot be encoded";
        return false;
    }
    const std::string temporary = path + ".part";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}
