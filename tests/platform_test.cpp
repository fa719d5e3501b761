// What the platform layer finds out about the machine and its files.

#include <cstdio>
#include <string>

#include "gtest/gtest.h"
#include "platform/streams.h"
#include "tests/test_support.h"

namespace {

TEST(SameFile, NeedsTheSameNumberOnTheSameDevice) {
  const struct {
    FileIdentity a;
    FileIdentity b;
    bool same;
  } cases[] = {
      {{true, 8, 1234}, {true, 8, 1234}, true},
      {{true, 8, 1234}, {true, 9, 1234}, false},  // the same number on another device
      {{true, 8, 1234}, {true, 8, 1235}, false},
      {{false, 0, 0}, {false, 0, 0}, false},  // neither could be looked at
      {{false, 8, 1234}, {true, 8, 1234}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameFile(c.a, c.b), c.same);
    EXPECT_EQ(SameFile(c.b, c.a), c.same);
  }
}

}  // namespace

#if !defined(_WIN32)
#include <csignal>

#include "platform/signals.h"

namespace {

// Each run records its interrupt in a record of its own: a signal caught
// during one run is not the next run's, and one caught after a run has
// released its record reaches neither.
TEST(CatchSignals, EachRunHasARecordOfItsOwn) {
  SignalRecord first = 0;
  CatchSignals(first);
  std::raise(SIGHUP);
  ReleaseSignalRecord(first);
  std::raise(SIGTERM);
  SignalRecord second = 0;
  CatchSignals(second);
  std::raise(SIGINT);
  std::raise(SIGHUP);
  ReleaseSignalRecord(second);
  EXPECT_EQ(first, SIGHUP);
  EXPECT_EQ(second, SIGINT);
}

}  // namespace
#endif
