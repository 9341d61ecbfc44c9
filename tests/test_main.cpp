// The test programs' main. A case that cannot run on this machine (no root for a small file
// system, say) calls GTEST_SKIP() with the reason. GoogleTest's own main would then exit 0 and
// CTest would count the program as passed; this one exits with kSkippedExitCode when a case was
// skipped and none failed, which CTest reports as skipped (tests/CMakeLists.txt), and prints each
// skipped case with its reason on a line of its own, for tools/run-tests to show.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

const int kSkippedExitCode = 77;

// The reason given to GTEST_SKIP, on one line.
std::string SkipReason(const testing::TestResult& result) {
  std::string reason;
  for (int part = 0; part < result.total_part_count(); ++part) {
    const testing::TestPartResult& outcome = result.GetTestPartResult(part);
    if (outcome.skipped()) reason += outcome.message();
  }
  for (char& c : reason)
    if (c == '\n' || c == '\r') c = ' ';
  return reason;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  if (result != 0 || unit.skipped_test_count() == 0) return result;
  for (int suite = 0; suite < unit.total_test_suite_count(); ++suite) {
    const testing::TestSuite& cases = *unit.GetTestSuite(suite);
    for (int index = 0; index < cases.total_test_count(); ++index) {
      const testing::TestInfo& info = *cases.GetTestInfo(index);
      if (info.result()->Skipped())
        std::printf("skipped: %s.%s: %s\n", info.test_suite_name(), info.name(), SkipReason(*info.result()).c_str());
    }
  }
  std::fflush(stdout);
  return kSkippedExitCode;
}
