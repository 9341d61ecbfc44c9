// The fixture of the integration tests: a stand-in host with the real module loaded, a folder
// of its own, and the checks that hold after every test: no breach of the host interface and
// every saved screen put back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_api/message_ids.h"
#include "independent_reader.h"
#include "stand_in_host.h"
#include "temporary_directory.h"

class HostTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::string& violation : host.Violations()) ADD_FAILURE() << "host interface: " << violation;
    EXPECT_EQ(host.UnrestoredScreens(), 0) << "every saved screen is put back";
    EXPECT_EQ(host.UnusedAnswers(), 0u) << "every scripted answer was asked for";
  }

  // The line of every error box shown so far: a warning with one line and one button.
  std::vector<std::string> BoxLines() const {
    std::vector<std::string> lines;
    for (const MessageCall& box : host.Boxes())
      if ((box.flags & FMSG_WARNING) != 0 && box.buttonsNumber == 1 && box.Lines().size() == 1)
        lines.push_back(box.Lines()[0]);
    return lines;
  }

  std::vector<std::string> Names(const PluginPanel& panel) const {
    std::vector<std::string> names;
    for (const PanelItem& item : panel.Items()) names.push_back(item.name);
    return names;
  }

  StandInHost host;
  TemporaryDirectory folder;
};

// The fixture of the tests that write into compound files: after each test, every compound file
// left in the test's folder reads the same, names, types and bytes, in olefile as in the storage
// service; another program must never misread what the module wrote.
class WriteTest : public HostTest {
 protected:
  void TearDown() override {
    HostTest::TearDown();
    // An open panel holds its file with exclusive sharing.
    while (PluginPanel* panel = host.ActivePluginPanel()) panel->Close();
    ExpectIndependentReaderAgreesOnFolder(folder.Path());
  }
};
