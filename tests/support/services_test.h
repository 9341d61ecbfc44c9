// The fixture of the tests that run the module's code in this process against the stand-in
// host's services: the services handed over as the host hands them at start-up, and the checks
// that hold after every test: no breach of the host interface, every scripted answer used.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_api/host_services.h"
#include "host_api/message_ids.h"
#include "stand_in_services.h"

class ServicesTest : public ::testing::Test {
 protected:
  using Texts = std::vector<std::string>;

  void SetUp() override { hostServices.Initialize(&host.StartupInfo(), CStringBase<char>("Kelmora")); }
  void TearDown() override {
    EXPECT_EQ(host.Violations(), Texts());
    EXPECT_EQ(host.UnusedAnswers(), 0u);
  }

  // The error box of one line as the module builds it: title, the line, the OK button.
  Texts ErrorBox(const std::string& line) const { return {host.Text(MErrorTitle), line, host.Text(MOk)}; }

  StandInServices host;
};
