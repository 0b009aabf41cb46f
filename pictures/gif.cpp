// GIF through giflib: every icon frame as one image of an animation that
// loops for ever, written into memory through giflib's output callback.
// A GIF has one transparent colour: the first of the palette's
// transparent entries (those of colour 0) stands for all of them.
#include <gif_lib.h>

#include <vector>

#include "pictures/pictures.h"

namespace {

constexpr int GIF_COLOUR_BITS = 4;  // the palette's 16 entries
constexpr unsigned char LOOP_FOR_EVER[] = {1, 0, 0};
constexpr char LOOP_EXTENSION[] = "NETSCAPE2.0";

// giflib's output callback: UserData is the `out` given to EGifOpen. Returning the full length
// tells giflib that everything was written; another count would mean a write error.
int append(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

// The message is taken first because closing frees `gif`. The close's own error is dropped, so the
// caller sees the one that stopped the picture; `out` may then hold part of a file.
bool failed(GifFileType* gif, std::string* error) {
    *error = std::string("giflib refused the picture: ") + GifErrorString(gif->Error);
    int ignored = 0;
    EGifCloseFile(gif, &ignored);
    return false;
}

}  // namespace

bool pictures_have_gif() { return true; }
const char* pictures_gif_missing() { return ""; }

bool icon_gif(const Icon& icon, unsigned scale, Bytes* out, std::string* error) {
    const int side = static_cast<int>(ICON_SIZE * scale);
    int transparent = -1;
    GifColorType colours[ICON_COLOURS];
    for (unsigned i = 0; i < ICON_COLOURS; ++i) {
        colours[i].Red = static_cast<GifByteType>(icon.colours[i] >> 16);
        colours[i].Green = static_cast<GifByteType>(icon.colours[i] >> 8);
        colours[i].Blue = static_cast<GifByteType>(icon.colours[i]);
        if (icon.transparent[i] && transparent < 0) transparent = static_cast<int>(i);
    }
    out->clear();
    int code = 0;
    GifFileType* gif = EGifOpen(out, append, &code);
    if (gif == nullptr) {
        *error = std::string("giflib could not start a picture: ") + GifErrorString(code);
        return false;
    }
    EGifSetGifVersion(gif, true);
    ColorMapObject* map = GifMakeMapObject(static_cast<int>(ICON_COLOURS), colours);
    if (map == nullptr) return failed(gif, error);
    const int put = EGifPutScreenDesc(gif, side, side, GIF_COLOUR_BITS, 0, map);
    GifFreeMapObject(map);
    if (put == GIF_ERROR) return failed(gif, error);
    if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(gif, sizeof LOOP_EXTENSION - 1, LOOP_EXTENSION) == GIF_ERROR ||
        EGifPutExtensionBlock(gif, sizeof LOOP_FOR_EVER, LOOP_FOR_EVER) == GIF_ERROR ||
        EGifPutExtensionTrailer(gif) == GIF_ERROR) {
        return failed(gif, error);
    }
    std::vector<GifPixelType> line(static_cast<std::size_t>(side));
    for (unsigned f = 0; f < icon.frames; ++f) {
        GraphicsControlBlock control{};
        control.DisposalMode = DISPOSE_BACKGROUND;  // a transparent pixel shows no earlier frame
        control.DelayTime = static_cast<int>(ICON_FRAME_CENTISECONDS);
        control.TransparentColor = transparent < 0 ? NO_TRANSPARENT_COLOR : transparent;
        GifByteType block[4];
        EGifGCBToExtension(&control, block);
        if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, sizeof block, block) == GIF_ERROR ||
            EGifPutImageDesc(gif, 0, 0, side, side, false, nullptr) == GIF_ERROR) {
            return failed(gif, error);
        }
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const auto p = static_cast<unsigned>(y) / scale * ICON_SIZE + static_cast<unsigned>(x) / scale;
                // One transparent index a frame: every transparent entry's
                // pixels take it, as the PNG shows each of them so.
                const GifPixelType pixel = icon.pixels[f][p];
                line[static_cast<std::size_t>(x)] =
                    icon.transparent[pixel] ? static_cast<GifPixelType>(transparent) : pixel;
            }
            if (EGifPutLine(gif, line.data(), side) == GIF_ERROR) return failed(gif, error);
        }
    }
    if (EGifCloseFile(gif, &code) == GIF_ERROR) {
        *error = std::string("giflib could not end the picture: ") + GifErrorString(code);
        return false;
    }
    return true;
}
