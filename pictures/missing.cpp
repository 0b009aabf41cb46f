// The picture writers a build left out for a library it did not find: each
// says so, with what it needs, as the back ends do.
#include "pictures/pictures.h"

#ifndef QOR_HAVE_PNG
bool pictures_have_png() { return false; }
const char* pictures_png_missing() { return "it needs libpng at build time (Debian: libpng-dev)"; }
bool icon_png(const Icon&, unsigned, Bytes*, std::string* error) {
    *error = pictures_png_missing();
    return false;
}
#endif

#ifndef QOR_HAVE_GIF
bool pictures_have_gif() { return false; }
const char* pictures_gif_missing() { return "it needs giflib at build time (Debian: libgif-dev)"; }
bool icon_gif(const Icon&, unsigned, Bytes*, std::string* error) {
    *error = pictures_gif_missing();
    return false;
}
#endif
