// PNG through libpng: the first icon frame as 8-bit RGBA, written into
// memory through libpng's own write callback.
#include <png.h>

#include <csetjmp>
#include <vector>

#include "pictures/pictures.h"

namespace {

// The io pointer is the `out` registered with png_set_write_fn; each call adds the next piece of
// the file at its end.
void append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Memory needs no flushing, but a null callback would make libpng use its default, which treats
// the io pointer as a FILE.
void no_flush(png_structp) {}

}  // namespace

bool pictures_have_png() { return true; }
const char* pictures_png_missing() { return ""; }

bool icon_png(const Icon& icon, unsigned scale, Bytes* out, std::string* error) {
    const unsigned side = ICON_SIZE * scale;
    std::vector<png_byte> rgba(static_cast<std::size_t>(side) * side * 4);
    for (unsigned y = 0; y < side; ++y) {
        for (unsigned x = 0; x < side; ++x) {
            const std::uint8_t index = icon.pixels[0][(y / scale) * ICON_SIZE + x / scale];
            // Four bytes a pixel, row after row. Unlike the GIF, every transparent palette entry
            // gets alpha 0 here.
            png_byte* p = &rgba[(static_cast<std::size_t>(y) * side + x) * 4];
            p[0] = static_cast<png_byte>(icon.colours[index] >> 16);
            p[1] = static_cast<png_byte>(icon.colours[index] >> 8);
            p[2] = static_cast<png_byte>(icon.colours[index]);
            p[3] = icon.transparent[index] ? 0 : 0xFF;
        }
    }
    // The row pointers point into `rgba`, which must not be resized before png_write_png is done.
    std::vector<png_bytep> rows(side);
    for (unsigned y = 0; y < side; ++y) rows[y] = &rgba[static_cast<std::size_t>(y) * side * 4];

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
    // One test covers both failures, since `info` is also null when `png` is.
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        *error = "libpng could not start a picture";
        return false;
    }
    out->clear();
    // With no error callback set, libpng reports an error by jumping back here, where setjmp then
    // returns nonzero. Both vectors are built before this point, so the jump skips no destructor;
    // `out` may hold part of a file.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        *error = "libpng refused the picture";
        return false;
    }
    png_set_write_fn(png, out, append, no_flush);
    png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(png, info, rows.data());
    // Writes header, rows and end in one call; no transform is needed because the rows are already
    // 8-bit RGBA.
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}
