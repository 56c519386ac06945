#pragma once

// The Transaction Manager page's view of the store: every transaction with the state a test can
// see, the session's settings, the products to buy and the notifications sent, as one JSON
// document. The page renders it whole, so each change is one new document.

#include <nlohmann/json.hpp>

namespace local_store {

class LocalStore;

nlohmann::ordered_json ManagerState(LocalStore& store);

}  // namespace local_store
