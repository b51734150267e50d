// A row kept across update checks: the window's list keeps the rows of products that are
// still listed and hands each its product's new record.
#include "controls/ZUVListRowPanel.h"

void ZUVListRowPanel::RebindProduct(Product* newProduct) {
  // Each check gives the products new button ids: the row is its own main product.
  RebindProduct(newProduct, newProduct->GetButtonId());
}

void ZUVListRowPanel::RebindProduct(Product* newProduct, int newMainProductId) {
  product = newProduct;
  mainProductId = newMainProductId;
  // A main row's sub-rows were made from its sub-products in order; a caller rebinds only a
  // row whose sub-products are the same ones in the same order.
  for (size_t i = 0; i < subRows.size() && i < newProduct->SubProducts.size(); ++i)
    subRows[i]->RebindProduct(&newProduct->SubProducts[i], newMainProductId);
}
