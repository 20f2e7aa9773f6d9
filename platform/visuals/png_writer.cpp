#include "png_writer.h"

#include <cstdio>

#include <png.h>

#include "performance/replacing_file.h"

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
                  std::string& error, const std::function<void(const std::string&)>& registerTemporary)
{
    const std::vector<std::uint8_t> png = encodePng(width, height, rgba);
    if (png.empty()) {
        error = "cannot write " + ReplacingFile::describe(path) + ": the image cannot be encoded";
        return false;
    }
    ReplacingFile file;
    if (!file.create(path, error, registerTemporary)) return false;
    // On failure the temporary file goes with `file`.
    return file.write(png.data(), png.size(), error) && file.commit(error);
}
