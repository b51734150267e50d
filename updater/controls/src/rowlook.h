// How a product row looks: its fonts, product pictures, wrapped texts and release-notes
// address, shared by the row's construction and its display modes.
#pragma once

#include <wx/bitmap.h>
#include <wx/font.h>
#include <wx/string.h>
#include <wx/window.h>

namespace tavro::controls {

// The detailed status text is wrapped at this width at most.
constexpr int kDetailedWrapWidth = 230;
// The product's name, and the release-notes link below it, are wrapped at this width.
constexpr int kNameWrapWidth = 240;

// A row text's font: `points` in the updater's default face.
wxFont RowFont(int points, bool bold = false, bool underlined = false);

// A product's picture, decoded once per file: a list of twenty rows of one product line
// shows one picture twenty times. A changed file is decoded again; a file that is not a
// picture, or is missing, gives the empty bitmap.
wxBitmap ProductPicture(const wxString& path);

// `text` wrapped at `width` pixels in `label`'s font, lines joined by line feeds.
wxString WrapForLabel(wxWindow* label, const wxString& text, int width);

}  // namespace tavro::controls
