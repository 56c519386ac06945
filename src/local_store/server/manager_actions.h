#pragma once

// What the Transaction Manager page asks of the store: one JSON request
// { "action": name, ...arguments } per control, made through the store's own control API, as
// TestSession makes it, so that listeners and server notifications hear of it alike.

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace local_store {

class LocalStore;

// A request the page should not have made: the text says which field and what it accepts.
class ManagerRequestError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Does the action. Throws ManagerRequestError for a malformed request, and lets the store's own
// std::invalid_argument (an unknown id, a state that refuses the action) through.
void RunManagerAction(LocalStore& store, const nlohmann::json& request);

}  // namespace local_store
