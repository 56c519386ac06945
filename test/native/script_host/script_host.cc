#include "script_host.h"

#include <cstdio>
#include <string>
#include <vector>

namespace script_host {
namespace {

napi_env environment = nullptr;

// run(args): runs the module's tests with GoogleTest's command-line arguments and gives the
// exit code of a test executable.
napi_value Run(napi_env env, napi_callback_info info) {
  std::size_t argc = 1;
  napi_value args = nullptr;
  napi_get_cb_info(env, info, &argc, &args, nullptr, nullptr);
  std::uint32_t count = 0;
  napi_get_array_length(env, args, &count);
  std::vector<std::string> texts{"native_test"};
  for (std::uint32_t i = 0; i < count; ++i) {
    napi_value element = nullptr;
    napi_get_element(env, args, i, &element);
    std::size_t length = 0;
    napi_get_value_string_utf8(env, element, nullptr, 0, &length);
    std::string text(length, '\0');
    napi_get_value_string_utf8(env, element, text.data(), length + 1, &length);
    texts.push_back(std::move(text));
  }
  std::vector<char*> argv;
  for (auto& text : texts) argv.push_back(text.data());
  int argvCount = static_cast<int>(argv.size());
  argv.push_back(nullptr);  // GoogleTest moves the terminator down as it takes its flags
  ::testing::InitGoogleTest(&argvCount, argv.data());
  environment = env;
  const int code = RUN_ALL_TESTS();
  environment = nullptr;
  // GoogleTest writes through stdio; Node writes its own output through the descriptor.
  std::fflush(stdout);
  napi_value result = nullptr;
  napi_create_int32(env, code, &result);
  return result;
}

}  // namespace

napi_env Env() { return environment; }

}  // namespace script_host

NAPI_MODULE_INIT() {
  napi_value run = nullptr;
  napi_create_function(env, "run", NAPI_AUTO_LENGTH, script_host::Run, nullptr, &run);
  napi_set_named_property(env, exports, "run", run);
  return exports;
}
