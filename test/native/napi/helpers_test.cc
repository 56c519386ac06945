// The shared Node-API helpers, inside Node: what a guarded callback leaves pending, the argument
// checks, and the rollback of a multi-step install.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "napi/arguments.h"
#include "napi/guard.h"
#include "napi/rollback.h"
#include "script_host.h"

namespace nodeapi {
namespace {

class HelpersTest : public script_host::ScriptTest {
 protected:
  // The pending exception as "<name>: <message>", cleared; "" when none is pending.
  std::string takeException() {
    bool pending = false;
    napi_is_exception_pending(env, &pending);
    if (!pending) return "";
    napi_value error = nullptr;
    napi_get_and_clear_last_exception(env, &error);
    return text(property(error, "name")) + ": " + text(property(error, "message"));
  }

  napi_value property(napi_value object, const char* name) {
    napi_value value = nullptr;
    napi_get_named_property(env, object, name, &value);
    return value;
  }

  std::string text(napi_value value) {
    std::size_t length = 0;
    napi_get_value_string_utf8(env, value, nullptr, 0, &length);
    std::string result(length, '\0');
    napi_get_value_string_utf8(env, value, result.data(), length + 1, &length);
    return result;
  }

  napi_value number(double value) {
    napi_value result = nullptr;
    napi_create_double(env, value, &result);
    return result;
  }
};

TEST_F(HelpersTest, GuardedTurnsWhatTheBodyThrowsIntoOneScriptError) {
  struct Case {
    const char* name;
    void (*body)(napi_env);
    const char* expected;
  };
  const Case cases[] = {
      {"type", [](napi_env) { throw TypeError("t"); }, "TypeError: t"},
      {"range", [](napi_env) { throw RangeError("r"); }, "RangeError: r"},
      {"plain", [](napi_env) { throw PlainError("p"); }, "Error: p"},
      // A script error is thrown as it is, without the context of native failures.
      {"native", [](napi_env) { throw std::runtime_error("disk gone"); },
       "Error: reading: disk gone"},
      {"unknown", [](napi_env) { throw 42; }, "Error: reading: unknown native exception"},
      {"pending",
       [](napi_env env) {
         napi_throw_error(env, nullptr, "first");
         throw PendingException{};
       },
       "Error: first"},
  };
  for (const auto& c : cases) {
    const napi_value result = Guarded(env, "reading: ", [&]() -> napi_value {
      c.body(env);
      return nullptr;
    });
    EXPECT_EQ(result, nullptr) << c.name;
    EXPECT_EQ(takeException(), c.expected) << c.name;
  }

  const napi_value value = number(1);
  EXPECT_EQ(Guarded(env, [&] { return value; }), value);
  EXPECT_EQ(takeException(), "");
}

TEST_F(HelpersTest, ExpectThrowsItsOwnTextForAnyOtherTypeAndAMissingValue) {
  const ScriptError error = TypeError("Expected a number");
  const napi_value value = number(2);
  EXPECT_EQ(Expect(env, value, napi_number, error), value);
  EXPECT_THROW(Expect(env, nullptr, napi_number, error), ScriptError);
  EXPECT_EQ(TypeOf(env, nullptr), napi_undefined);
  try {
    Expect(env, value, napi_string, error);
    ADD_FAILURE() << "a number passed as a string";
  } catch (const ScriptError& thrown) {
    EXPECT_EQ(thrown.kind, ScriptError::Kind::type);
    EXPECT_STREQ(thrown.what(), "Expected a number");
  }
}

TEST(Rollback, UndoesTheStepsDoneInReverseUnlessCommitted) {
  std::vector<int> undone;
  try {
    Rollback rollback;
    rollback.add([&] { undone.push_back(1); });
    rollback.add([&] { undone.push_back(2); });
    throw std::runtime_error("the third step failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(undone, (std::vector<int>{2, 1}));

  undone.clear();
  {
    Rollback rollback;
    rollback.add([&] { undone.push_back(1); });
    rollback.commit();
  }
  EXPECT_TRUE(undone.empty());
}

}  // namespace
}  // namespace nodeapi
