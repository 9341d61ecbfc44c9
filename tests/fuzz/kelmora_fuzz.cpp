// kelmora-fuzz SEED COUNT: the damaged-file campaign at length, for a seed and a number of
// random cases per base file. Prints the figures; exits 1 when the module broke a rule.
// kelmora-fuzz --module-only FILE: the module's round on one file, without the storage service
// tried first; the campaign runs it in a process of its own to see whether the module returns.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "compound_file.h"
#include "corruption_campaign.h"
#include "stand_in_host.h"
#include "temporary_directory.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--module-only") == 0) {
    StandInHost host;
    TemporaryDirectory campaign;
    RunCampaign(host, {DamagedFile{"module only", ReadFileBytes(argv[2])}}, campaign.Path(), false);
    return 0;
  }
  unsigned seed = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 1;
  int count = argc > 2 ? std::atoi(argv[2]) : 500;
  try {
    GuardAgainstCrashesAndHangs(120);
    TemporaryDirectory bases;
    std::vector<std::string> baseFiles = {bases / "document.doc", bases / "installer.msi"};
    MakeDocumentFile(baseFiles[0]);
    MakeInstallerFile(baseFiles[1]);
    StandInHost host;
    TemporaryDirectory campaign;
    CampaignFigures figures = RunCampaign(host, MakeDamagedFiles(baseFiles, seed, count), campaign.Path());
    std::printf("seed %u: %s\n", seed, figures.Summary().c_str());
    for (const std::string& finding : figures.findings) std::printf("finding: %s\n", finding.c_str());
    for (const std::string& finding : figures.serviceFindings)
      std::printf("finding in the Windows layer, not in the module: %s\n", finding.c_str());
    for (const std::string& name : figures.moduleHangs) std::printf("the module does not return: %s\n", name.c_str());
    for (const std::string& violation : host.Violations()) std::printf("violation: %s\n", violation.c_str());
    return figures.findings.empty() && figures.moduleHangs.empty() && host.Violations().empty() ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kelmora-fuzz: %s\n", error.what());
    return 2;
  }
}
