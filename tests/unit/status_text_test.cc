// In-process tests of the status line's text as the terminal narrows: within the width less
// its last column, whole fields only, the least important dropped first.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "link/console/console.h"
#include "rig.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

// A fetch has no total, so neither a percentage nor a time left can appear for it; the send has
// both. Its 2304 of 6000 bytes is 38.4%, shown as 38%. The time left is given here, not worked out
// by the test. Both samples also go through the test at every width below.
const transfer_status fetch{.done = 2304, .total = {}, .rate = 1011, .elapsed = 2s, .left = {}};
const transfer_status send{.done = 2304, .total = 6000, .rate = 1011, .elapsed = 2s, .left = 4s};
// The two waits differ in still_sending, which picks the longer wording; from 30 columns down both
// read the same but for their seconds.
const wait_status answer{.waited = 4s, .timeout = 30s, .still_sending = false};
const wait_status quiet{.waited = 2s, .timeout = 30s, .still_sending = true};

struct width_case {
  std::string name;
  // Taking only the width lets one table cover transfers, waits and the summary, which come from
  // different functions and overloads.
  std::function<std::string(unsigned)> text;
  // What it shows at a width of 0 (unknown), 80, 40, 30, 20 and 10 columns.
  std::vector<std::string> shown;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const width_case& c, std::ostream* out) { *out << c.name; }

class StatusText : public ::testing::TestWithParam<width_case> {};

TEST_P(StatusText, FitsTheWidthFieldByField) {
  const auto& c = GetParam();
  const std::vector<unsigned> widths = {0, 80, 40, 30, 20, 10};
  // The loop indexes both lists with one counter, so a row with too few texts must stop here
  // before it is read past its end.
  ASSERT_EQ(c.shown.size(), widths.size());
  for (std::size_t i = 0; i < widths.size(); ++i) {
    const std::string text = c.text(widths[i]);
    EXPECT_EQ(text, c.shown[i]) << widths[i] << " columns";
    // A width of 0 means unknown and sets no limit. Otherwise the comparison is strict because the
    // last column stays free: 40 columns allow 39 characters.
    if (widths[i] != 0) {
      EXPECT_LT(text.size(), widths[i]) << text;
    }
  }
}

// At 40 columns the send's short count and both times take 36 characters; the percentage would
// make 42, over the 39 allowed. At 30 the long count and the time left take exactly 29. The
// summary's rate comes from the unrounded seconds and is cut, not rounded: 65535 / 68.34 is 958.9,
// shown as 958.
INSTANTIATE_TEST_SUITE_P(
    StatusText, StatusText,
    ::testing::ValuesIn(std::vector<width_case>{
        {.name = "Fetch",
         .text = [](unsigned width) { return status_text(fetch, width); },
         .shown = {"2304 bytes, 1011 B/s, 0:02 elapsed", "2304 bytes, 1011 B/s, 0:02 elapsed",
                   "2304 bytes, 1011 B/s, 0:02 elapsed", "2304 bytes, 0:02 elapsed", "2304 bytes",
                   "2304 B"}},
        // The count shortens before the times go; the long count comes back where it fits
        // beside fewer fields.
        {.name = "Send",
         .text = [](unsigned width) { return status_text(send, width); },
         .shown = {"2304 of 6000 bytes (38%), 1011 B/s, 0:02 elapsed, 0:04 left",
                   "2304 of 6000 bytes (38%), 1011 B/s, 0:02 elapsed, 0:04 left",
                   "2304/6000 B, 0:02 elapsed, 0:04 left", "2304 of 6000 bytes, 0:04 left",
                   "2304 of 6000 bytes", "2304/6000"}},
        {.name = "SendBeforeTheRateIsSteady",
         .text =
             [](unsigned width) {
               // A rate without a time left. At 20 columns "512/6000 B (8%)" would fit, but the
               // elapsed time matters more and does not, so the percentage goes too and the long
               // count takes the room.
               return status_text(
                   {.done = 512, .total = 6000, .rate = 990, .elapsed = 1s, .left = {}}, width);
             },
         .shown = {"512 of 6000 bytes (8%), 990 B/s, 0:01 elapsed",
                   "512 of 6000 bytes (8%), 990 B/s, 0:01 elapsed",
                   "512/6000 B (8%), 990 B/s, 0:01 elapsed", "512/6000 B (8%), 0:01 elapsed",
                   "512 of 6000 bytes", "512/6000"}},
        {.name = "SendOfOneByteAtItsStart",
         .text =
             [](unsigned width) {
               // The singular "byte" follows the total, not the 0 bytes done. The long form is 30
               // characters, one too many for 30 columns, so the count shortens there.
               return status_text({.done = 0, .total = 1, .rate = {}, .elapsed = 0s, .left = {}},
                                  width);
             },
         .shown = {"0 of 1 byte (0%), 0:00 elapsed", "0 of 1 byte (0%), 0:00 elapsed",
                   "0 of 1 byte (0%), 0:00 elapsed", "0/1 B (0%), 0:00 elapsed",
                   "0/1 B, 0:00 elapsed", "0/1 B"}},
        {.name = "WaitingForTheAnswer",
         .text = [](unsigned width) { return status_text(answer, width); },
         .shown = {"waiting for the Portfolio: 4 s of 30 s",
                   "waiting for the Portfolio: 4 s of 30 s",
                   "waiting for the Portfolio: 4 s of 30 s", "waiting: 4 s of 30 s", "waiting: 4 s",
                   "waiting"}},
        {.name = "WaitingForThePortfolioToStopSending",
         .text = [](unsigned width) { return status_text(quiet, width); },
         .shown = {"waiting for the Portfolio to stop sending: 2 s of 30 s",
                   "waiting for the Portfolio to stop sending: 2 s of 30 s",
                   "Portfolio still sending: 2 s of 30 s", "waiting: 2 s of 30 s", "waiting: 2 s",
                   "waiting"}},
        {.name = "WaitingWithNoTimeOut",
         .text =
             [](unsigned width) {
               // A timeout of 0 is no limit, so no "of N s" follows the seconds waited.
               return status_text({.waited = 12s, .timeout = 0s, .still_sending = false}, width);
             },
         .shown = {"waiting for the Portfolio: 12 s", "waiting for the Portfolio: 12 s",
                   "waiting for the Portfolio: 12 s", "waiting: 12 s", "waiting: 12 s", "waiting"}},
        {.name = "Summary",
         .text = [](unsigned width) { return summary_text(65535, 68.34s, width); },
         .shown = {"65535 bytes in 68.3 s (958 B/s)", "65535 bytes in 68.3 s (958 B/s)",
                   "65535 bytes in 68.3 s (958 B/s)", "65535 bytes in 68.3 s", "65535 bytes",
                   "65535 B"}},
    }),
    test::case_name());

// Under the bare number of the count there is nothing to show: a number cut short would be
// a wrong one.
TEST(StatusText, ShowsNothingWhereNotEvenTheNumberFits) {
  // Four digits need five columns, as the last one stays free; likewise "waiting" needs eight and
  // 65535 needs six.
  EXPECT_EQ(status_text(send, 5), "2304");
  EXPECT_EQ(status_text(send, 4), "");
  EXPECT_EQ(status_text(send, 1), "");
  EXPECT_EQ(status_text(answer, 8), "waiting");
  EXPECT_EQ(status_text(answer, 7), "");
  EXPECT_EQ(summary_text(65535, 68.34s, 5), "");
}

// A transfer's fields as they read when shown whole, each in its place.
const std::regex fields_of_a_transfer(
    "([0-9]+(?: of [0-9]+ bytes?|/[0-9]+ B|/[0-9]+| bytes?| B)?)"
    R"(( \([0-9]+%\))?(, [0-9]+ B/s)?(, [0-9]+:[0-9]{2} elapsed)?(, [0-9]+:[0-9]{2} left)?)");

struct every_width_case {
  std::string name;
  transfer_status status;
};

void PrintTo(const every_width_case& c, std::ostream* out) { *out << c.name; }

class StatusTextAtEveryWidth : public ::testing::TestWithParam<every_width_case> {};

// At every width: within it, made of whole fields only, those shown the most important ones
// there are, and never fewer of them on a wider terminal.
TEST_P(StatusTextAtEveryWidth, KeepsTheFieldsThatMatterMost) {
  const transfer_status& status = GetParam().status;
  // Width 0 gives the text with nothing dropped, the measure for every narrower one.
  const std::string whole = status_text(status, 0);
  // The groups of the fields besides the count, most important first, and which are there.
  const std::vector<std::size_t> importance = {5, 4, 2, 3};
  // Runs parallel to the list of groups above: time left, elapsed, percentage, rate. Elapsed is
  // not optional, so it is always expected.
  const std::vector<bool> present = {status.left.has_value(), true, status.total.has_value(),
                                     status.rate.has_value()};
  // Counts the fields besides the count itself, whose form may change either way as the terminal
  // widens.
  std::size_t kept_before = 0;
  // Starts at 1, since 0 would mean unknown, and runs past the longest whole text, so that the
  // check for the full text is reached in each case.
  for (unsigned width = 1; width <= 100; ++width) {
    const std::string text = status_text(status, width);
    SCOPED_TRACE(std::to_string(width) + " columns: '" + text + "'");
    EXPECT_LT(text.size(), width);
    if (whole.size() < width) {
      EXPECT_EQ(text, whole);
    }
    if (text.empty()) {
      // Nothing may be shown only where the bare number does not fit: 2304 needs 5 columns, so
      // empty is right up to 4.
      EXPECT_GT(std::to_string(status.done).size() + 1, width);
      continue;
    }
    std::smatch fields;
    // The whole text must match, so a field cut short or out of its place fails here.
    ASSERT_TRUE(std::regex_match(text, fields, fields_of_a_transfer));
    std::size_t kept = 0;
    bool gap = false;
    for (std::size_t i = 0; i < importance.size(); ++i) {
      // A field the status lacks is no gap: a fetch without a time left may still show its elapsed
      // time and rate.
      if (!present[i]) {
        EXPECT_FALSE(fields[importance[i]].matched);
        continue;
      }
      if (fields[importance[i]].matched) {
        // Once a present field is missing, no less important one may follow.
        EXPECT_FALSE(gap) << "a field shown before a more important one";
        // The field must read exactly as in the full text, not shortened or with another value.
        EXPECT_NE(whole.find(fields[importance[i]].str()), std::string::npos);
        ++kept;
      } else {
        gap = true;
      }
    }
    EXPECT_GE(kept, kept_before);
    kept_before = kept;
  }
}

// A time left of 0s is present, unlike an empty one, and so must be shown before the other fields.
// 605 seconds gives minutes of two digits, 10:05.
INSTANTIATE_TEST_SUITE_P(
    StatusText, StatusTextAtEveryWidth,
    ::testing::ValuesIn(std::vector<every_width_case>{
        {.name = "Fetch", .status = fetch},
        {.name = "Send", .status = send},
        {.name = "LargestSendAtItsEnd",
         .status = {.done = 65535, .total = 65535, .rate = 959, .elapsed = 68s, .left = 0s}},
        {.name = "OneByteFetchAfterTenMinutes",
         .status = {.done = 1, .total = {}, .rate = {}, .elapsed = 605s, .left = {}}},
    }),
    test::case_name());

}  // namespace
}  // namespace vantrel
