// Whether a PPD's text is whole by its own structure: what a writer cut off leaves open.
#pragma once

#include <string>

namespace tavro::installer {

// What the text leaves open at its end, as a PPD a writer has not finished does: an option
// opened by *OpenUI (or *JCLOpenUI) without its *CloseUI, a group or subgroup opened without
// its *CloseGroup or *CloseSubGroup, or a quoted value without its closing quote. Empty when
// nothing is left open; a whole PPD may end without a final line end. Comments (*%) and the
// text of quoted values (which may hold any of these words) open nothing.
std::string UnfinishedPpdPart(const std::string& text);

}  // namespace tavro::installer
