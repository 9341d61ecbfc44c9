// The one error boundary: whatever a body throws becomes exactly one warning box that names the
// entry point, and the entry point gives its failure value.
#include "plugin/error_boundary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "services_test.h"

namespace {

using ErrorBoundaryTest = ServicesTest;

// Each body throws another type, and the result must be -7, which no body gives: one that ran to
// its end would give 1.
TEST_F(ErrorBoundaryTest, EachKindOfFailureGivesOneBoxAndTheFailureValue) {
  // Static, so that a lambda without captures can name it, and not const, so that the cast throws
  // a char* where the case above it throws a const char*.
  static char writableText[] = "Open Error";
  struct Case {
    const char* name;
    const char* entryPoint;
    std::function<void()> body;
    // The text the box must show: a number follows the name as " #code", a text as ": text", and
    // any other type leaves the name alone. The code is written as 32 unsigned bits, so -1 shows
    // as 4294967295.
    std::string line;
  } cases[] = {
      {"integer code", "SetDirectory", [] { throw 40312; }, "SetDirectory #40312"},
      {"negative code written unsigned", "SetDirectory", [] { throw -1; },
       "SetDirectory #4294967295"},
      {"message text", "GetFindData", [] { throw "Can not enumerate storage elements"; },
       "GetFindData: Can not enumerate storage elements"},
      {"writable message text", "DeleteFiles", [] { throw static_cast<char*>(writableText); },
       "DeleteFiles: Open Error"},
      {"string object", "PutFiles", [] { throw CStringBase<char>("Access denied.  "); },
       "PutFiles: Access denied.  "},
      {"number of another type", "ProcessKey", [] { throw 2.5; }, "ProcessKey"},
      {"standard exception", "ProcessKey", [] { throw std::runtime_error("lost"); }, "ProcessKey"},
  };
  for (const Case& c : cases) {
    // Forgets the boxes of the case before, so that the count of one below is this case's own.
    host.ClearRecords();
    host.AnswerMessage(0);
    int result = RunInBoundary(c.entryPoint, -7, [&] {
      c.body();
      return 1;
    });
    EXPECT_EQ(result, -7) << c.name;
    ASSERT_EQ(host.Messages().size(), 1u) << c.name;
    const MessageCall& box = host.Messages()[0];
    EXPECT_EQ(box.items, ErrorBox(c.line)) << c.name;
    EXPECT_EQ(box.buttonsNumber, 1) << c.name;
    EXPECT_EQ(box.flags, FMSG_WARNING) << c.name;
    EXPECT_EQ(box.moduleNumber, host.ModuleNumber()) << c.name;
  }
}

TEST_F(ErrorBoundaryTest, BodyThatSucceedsShowsNothing) {
  EXPECT_EQ(RunInBoundary("Configure", 0, [] { return 1; }), 1);
  bool ran = false;
  RunInBoundary("GetOpenPluginInfo", [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(host.Messages().empty());
}

TEST_F(ErrorBoundaryTest, BodyWithoutResultShowsItsBox) {
  host.AnswerMessage(0);
  RunInBoundary("FreeFindData", [] { throw "There are no items"; });
  ASSERT_EQ(host.Messages().size(), 1u);
  EXPECT_EQ(host.Messages()[0].items, ErrorBox("FreeFindData: There are no items"));
}

// A box shown while the exception is still on its way would come before the destructor's note in
// the trace; the order of the two entries tells which ran first.
TEST_F(ErrorBoundaryTest, ObjectsOfTheBodyHaveEndedBeforeTheBoxIsShown) {
  struct Noting {
    StandInServices& host;
    ~Noting() { host.Note("object of the body ended"); }
  };
  host.AnswerMessage(0);
  // The body only throws, so its return type must be written out: deduced, it would be void and
  // not match the HANDLE failure value.
  RunInBoundary("OpenPlugin", INVALID_HANDLE_VALUE, [&]() -> HANDLE {
    Noting noting{host};
    throw 142134;
  });
  const std::vector<std::string>& trace = host.Trace();
  auto ended = std::find(trace.begin(), trace.end(), "object of the body ended");
  auto box = std::find(trace.begin(), trace.end(), "Message");
  // Only the box needs this check. If the destructor's note were missing, ended would equal end()
  // and the comparison below would fail by itself.
  ASSERT_NE(box, trace.end());
  EXPECT_LT(ended, box);
}

}  // namespace
