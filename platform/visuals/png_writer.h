// Screenshots as PNG files, through libpng: 8-bit RGBA. Pure functions, any thread; not
// callback-safe (they allocate).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The PNG file of a `width` x `height` image, rows top to bottom, 4 bytes (R, G, B, A) a pixel.
// Empty if libpng refuses the image.
std::vector<std::uint8_t> encodePng(int width, int height, const std::uint8_t* rgba);

// Writes the PNG to `path` as a ReplacingFile does (a temporary file renamed at the end, so
// a failed write never leaves a broken image; links followed, special files and "-" written
// straight). False with `error` set when the file cannot be written. `registerTemporary` is
// told the temporary file's name as it comes to exist (see ReplacingFile::create).
bool writePngFile(const std::string& path, int width, int height, const std::uint8_t* rgba,
                  std::string& error, const std::function<void(const std::string&)>& registerTemporary = {});
