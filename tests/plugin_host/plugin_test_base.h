// Shared fixture of the plug-in host tests: plug-ins installed into a fresh
// folder and loaded through the real loader.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "plugin.h"
#include "test_plugin_fixture.h"

class PluginHostTest : public ::testing::Test {
 protected:
  static constexpr std::string_view kMachineId = "machine-0123456789";

  void SetUp() override { dvrtest::resetFixture(); }

  // The sink handed to every plug-in; counts what plug-ins post.
  static int countingSink(ev::core::EventParms*, void*) {
    ++posted;
    return 0;
  }

  std::shared_ptr<Plugin> load(const std::string& variant, const std::string& fileName) {
    const auto path = dvrtest::installPlugin(variant, dir.path() / "plugins", fileName);
    return Plugin::CreateAndLoad(path.string(), &countingSink, kMachineId);
  }

  static inline int posted = 0;
  dvrtest::TempDir dir;
};
