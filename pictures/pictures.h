// A save's icon as a picture file, through the picture libraries Debian
// keeps: PNG (libpng) of the first icon frame, and GIF (giflib) of every
// frame, animated at the console's pace. Each is built where its library
// was found; a build without one says so by name. Pictures are made in
// memory, for the host's output to put in place whole.
#pragma once

#include <string>

#include "saves/icon.h"

// Whether this build has each writer, and what it needs where it has not.
bool pictures_have_png();
bool pictures_have_gif();
const char* pictures_png_missing();
const char* pictures_gif_missing();

// The first icon frame, `scale` pixels a pixel, RGBA with the palette's
// transparent entries transparent. False with *error where the library
// refused.
bool icon_png(const Icon& icon, unsigned scale, Bytes* out, std::string* error);
// Every icon frame in turn, for ever, each ICON_FRAME_CENTISECONDS long;
// one colour table of the palette's 16 entries, the first transparent
// entry as the transparent index.
bool icon_gif(const Icon& icon, unsigned scale, Bytes* out, std::string* error);
