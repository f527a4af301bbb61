// The fixture of the tests against a real bridge in the process: the controls keep their
// settings and caches in a folder of the suite's own and reach no service (AutoComplete stays
// off without consent); each test gets a bridge on a free loopback port.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "bridge/Bridge.h"
#include "fakes/TempFolder.h"

namespace qab {
namespace testing {

class BridgeFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Folder() = new TempFolder();
    ::setenv("QADDBOOK_REGISTRY", Folder()->Path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", Folder()->Path().c_str(), 1);
    ::setenv("QADDBOOK_DEBUG_OUTPUT", Folder()->File("debug.log").c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete Folder();
    Folder() = nullptr;
  }
  static TempFolder*& Folder() {
    static TempFolder* folder = nullptr;
    return folder;
  }

  void StartBridge(BridgeOptions options = {}) {
    m_pBridge = std::make_unique<Bridge>(options);
    std::string error;
    ASSERT_TRUE(m_pBridge->Start(error)) << error;
    m_strHost = "127.0.0.1:" + std::to_string(m_pBridge->Port());
  }
  void SetUp() override { StartBridge(); }
  void TearDown() override { m_pBridge->Stop(); }

  std::unique_ptr<Bridge> m_pBridge;
  std::string m_strHost;
};

}  // namespace testing
}  // namespace qab
