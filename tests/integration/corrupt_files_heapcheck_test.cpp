// Damaged compound files never crash or hang the module, each failed call shows one box, and
// nothing is written outside the extraction folder. Runs with the Windows layer's heap checks.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "compound_file.h"
#include "corruption_campaign.h"
#include "stand_in_host.h"
#include "temporary_directory.h"

namespace {

TEST(CorruptFiles, FixedSeedCampaign) {
  GuardAgainstCrashesAndHangs(60);
  TemporaryDirectory bases;
  std::vector<std::string> baseFiles = {bases / "document.doc", bases / "installer.msi"};
  MakeDocumentFile(baseFiles[0]);
  MakeInstallerFile(baseFiles[1]);
  std::vector<DamagedFile> files = MakeDamagedFiles(baseFiles, 20261216, 40);

  StandInHost host;
  // The campaign looks for what the module wrote beside its folder, so that folder's parent is
  // the test's own: the shared temporary folder gets the folders of the tests that run beside it.
  TemporaryDirectory parent;
  std::string campaign = parent / "campaign";
  ASSERT_TRUE(CreateDirectoryA(campaign.c_str(), nullptr));
  CampaignFigures figures = RunCampaign(host, files, campaign);
  std::printf("campaign: %s\n", figures.Summary().c_str());
  for (const std::string& finding : figures.findings) ADD_FAILURE() << finding;
  // Not the module's doing, and not hidden: the Windows layer's own storage service loops or
  // crashes on these files before the module is involved. They are kept in bin/findings.
  for (const std::string& finding : figures.serviceFindings)
    std::printf("finding in the Windows layer, not in the module: %s\n", finding.c_str());
  // Where the service alone never returns, the module still must: it refuses the file.
  for (const std::string& name : figures.moduleHangs) ADD_FAILURE() << name << ": the module does not return";

  EXPECT_EQ(figures.cases, static_cast<int>(files.size()));
  EXPECT_GT(figures.opened, 0) << "some damaged files still open";
  EXPECT_GT(figures.declined, 0) << "some damaged files are declined";
  EXPECT_EQ(figures.callsWithSeveralBoxes, 0);
  EXPECT_EQ(figures.writtenOutside, 0);
  EXPECT_TRUE(host.Violations().empty());
  EXPECT_EQ(host.UnrestoredScreens(), 0);
}

}  // namespace
