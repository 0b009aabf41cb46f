// The web page itself: one HTML document, its style and its script, built
// into the program (no fetch from elsewhere, no build step).
#pragma once

extern const char* const PAGE_HTML;
extern const char* const PAGE_STYLE;
extern const char* const PAGE_SCRIPT;
