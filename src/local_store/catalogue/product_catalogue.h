#pragma once

// The products of a loaded configuration as the store shows them in one storefront and locale:
// names, display prices and JSON built once, then looked up by identifier.
// Used by the store; the testing addon and tests read products through the store.

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "billing/store_kit.h"
#include "local_store/catalogue/configuration.h"

namespace local_store {

class ProductCatalogue {
 public:
  using Definitions = std::shared_ptr<const std::vector<ProductDefinition>>;

  // Throws what ICU's formatting throws.
  ProductCatalogue(Definitions definitions, const std::string& storefront,
                   const std::string& locale);

  bool isFor(const std::string& storefront, const std::string& locale) const {
    return storefront == storefront_ && locale == locale_;
  }
  const Definitions& definitions() const { return definitions_; }
  const ProductDefinition* definition(const std::string& id) const;
  const storekit::Product* product(const std::string& id) const;

 private:
  Definitions definitions_;
  std::string storefront_;
  std::string locale_;
  std::vector<storekit::Product> products_;  // in the order of the definitions
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace local_store
