// What the product list compares when a check result arrives: a row is kept (and handed
// its product's new record) only when it stands for the same product and a row built afresh
// would look the same, that is when the product reads the same to the row and the row still
// shows what it showed when built.
#pragma once

#include <wx/string.h>

#include "foundation/product.h"

class ZUVListRowPanel;

namespace tavro::mainwindow {

// What makes a product the same one from one check to the next: its product id, its names
// and its kind. The button id is not part of it: every check hands out new ones.
wxString IdentityOf(const Product& product);

// Every field of the product (and of its sub-products) that a row reads or that decides
// how the list builds the row (`expanded`: the list opens its sub-list), button ids left out.
wxString ListingOf(const Product& product, bool expanded);

// What the row shows (states, texts, which lines and controls are shown, the action
// button's label and state, the meter), its sub-rows included. Two equal looks of one row
// show the same thing; the enabled state of the row as a whole is left out (the list
// enables every row after each result).
wxString LookOf(const ZUVListRowPanel& row);

}  // namespace tavro::mainwindow
