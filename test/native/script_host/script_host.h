#pragma once

// Native tests that reach Node-API run inside Node: the test module is loaded by run.js, and its
// tests call Node-API with the environment of that Node.

#include <gtest/gtest.h>
#include <node_api.h>

namespace script_host {

// The environment of the Node that runs the tests. Script thread only.
napi_env Env();

// A test whose script values live in a handle scope of their own.
class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override { napi_open_handle_scope(env, &scope_); }
  void TearDown() override { napi_close_handle_scope(env, scope_); }

  napi_env env = Env();

 private:
  napi_handle_scope scope_ = nullptr;
};

}  // namespace script_host
