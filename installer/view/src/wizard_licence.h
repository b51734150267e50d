// How the licence text is laid out on printed pages.
#pragma once

#include <wx/string.h>

#include <functional>
#include <string>
#include <vector>

namespace tavro::installer {

// Pages of lines.
using LicencePages = std::vector<std::vector<wxString>>;

// The text (UTF-8) in lines no wider than `width` as `measure` measures them, wrapped at
// blanks (a word wider than a line is cut), `height / lineHeight` lines a page. Every line
// break of the text stays one; no character but the blanks a wrap falls on is left out.
LicencePages LayOutLicence(const std::string& text, int width, int height,
                           const std::function<int(const wxString&)>& measure, int lineHeight);

}  // namespace tavro::installer
