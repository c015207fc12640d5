// In-process tests of the hold of the signals from a run's outcome on: what it holds back is
// dropped at its end, what was held back before stays pending, and afterwards signals are
// handled again.
#include "link/signal/signal_hold.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace vantrel {
namespace {

volatile std::sig_atomic_t handled = 0;

void count_signal(int) { handled = handled + 1; }

bool pending(int signal_number) {
  sigset_t set;
  sigpending(&set);
  return sigismember(&set, signal_number) == 1;
}

bool blocked(int signal_number) {
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, signal_number) == 1;
}

// SIGUSR1 and SIGUSR2 counted by a handler, and the mask and their handling put back after.
class SignalHold : public ::testing::Test {
 protected:
  SignalHold() {
    sigprocmask(SIG_SETMASK, nullptr, &mask_);
    struct sigaction counting {};
    counting.sa_handler = count_signal;
    sigaction(SIGUSR1, &counting, &old_usr1_);
    sigaction(SIGUSR2, &counting, &old_usr2_);
    handled = 0;
  }
  ~SignalHold() override {
    sigset_t both;
    sigemptyset(&both);
    sigaddset(&both, SIGUSR1);
    sigaddset(&both, SIGUSR2);
    const timespec now{};
    while (sigtimedwait(&both, nullptr, &now) > 0) {
    }
    sigprocmask(SIG_SETMASK, &mask_, nullptr);
    sigaction(SIGUSR1, &old_usr1_, nullptr);
    sigaction(SIGUSR2, &old_usr2_, nullptr);
  }

 private:
  sigset_t mask_{};
  struct sigaction old_usr1_ {};
  struct sigaction old_usr2_ {};
};

// A signal that came while held is dropped, not handled, at the end; one after the end is
// handled as usual.
TEST_F(SignalHold, DropsWhatCameWhileHeld) {
  {
    outcome_hold final;
    EXPECT_FALSE(blocked(SIGUSR1));
    final.begin();
    final.begin();
    EXPECT_TRUE(final.holding());
    EXPECT_TRUE(blocked(SIGUSR1));
    raise(SIGUSR1);
    EXPECT_TRUE(pending(SIGUSR1));
  }
  EXPECT_EQ(handled, 0);
  EXPECT_FALSE(pending(SIGUSR1));
  EXPECT_FALSE(blocked(SIGUSR1));
  raise(SIGUSR1);
  EXPECT_EQ(handled, 1);
}

// A signal that was held back before the hold began is not the hold's: it stays held back
// and pending, while the others come back.
TEST_F(SignalHold, LeavesWhatWasHeldBefore) {
  sigset_t usr2;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  sigprocmask(SIG_BLOCK, &usr2, nullptr);
  {
    outcome_hold final;
    final.begin();
    raise(SIGUSR2);
  }
  EXPECT_EQ(handled, 0);
  EXPECT_TRUE(pending(SIGUSR2));
  EXPECT_TRUE(blocked(SIGUSR2));
  EXPECT_FALSE(blocked(SIGUSR1));
  sigprocmask(SIG_UNBLOCK, &usr2, nullptr);
  EXPECT_EQ(handled, 1);
}

// Never begun, it holds nothing back.
TEST_F(SignalHold, NeverBegunHoldsNothing) {
  {
    outcome_hold final;
    EXPECT_FALSE(final.holding());
    raise(SIGUSR1);
    EXPECT_EQ(handled, 1);
  }
  EXPECT_FALSE(blocked(SIGUSR1));
}

// The program's own hold keeps the signals held to the exit: one that comes as the process
// leaves stays pending and is never handled.
TEST_F(SignalHold, KeptToTheExitStaysHeld) {
  {
    outcome_hold final(outcome_hold::at_end::keep_to_exit);
    final.begin();
  }
  EXPECT_TRUE(blocked(SIGUSR1));
  raise(SIGUSR1);
  EXPECT_EQ(handled, 0);
  EXPECT_TRUE(pending(SIGUSR1));
}

}  // namespace
}  // namespace vantrel
