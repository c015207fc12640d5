// In-process tests of the command-line parser.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "link/console/console_options.h"
#include "link/line/link_options.h"
#include "link/transfer/transfer_options.h"
#include "rig.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

// Tables of argument lists are run through parse_command_line, and each result is checked against
// what its row expects. Rows of parse_case must be accepted and are compared field by field; rows
// of refusal_case must throw argument_error with an exact reason. The helper with() builds most
// argument lists by putting options in front of a standard set of four words. Plain tests at the
// end cover results that the rows have no field for: surplus operands, the console flags and the
// trace file. Rows are filled by position, so the order of the fields is part of the tables.
struct parse_case {
  std::string name;
  std::vector<std::string> args;
  // What comes of them: the action, the four words, the link's and the transfer's options.
  command_line::action what = command_line::action::transfer;
  // Expected in the order mode word, source, destination, device, wherever the words stood on the
  // line. It stays empty in rows for help, version and list, so it may be indexed only when a
  // transfer is expected.
  std::vector<std::string> words = {};
  // The default doubles as a check of the parser's own default: a transfer row that gives no
  // time-out expects 30 seconds. Changing that default in the parser means changing it here and in
  // the rows that write 30s out to reach a later field.
  std::chrono::seconds timeout = 30s;
  // No value means that no speed was given on the line. Rows that need a later field write {}
  // here, which becomes nullopt and not zero.
  std::optional<unsigned long> baud = std::nullopt;
  // This and the next two flags are adjacent bools set by position, so swapping or inserting a
  // field would still compile while the rows silently checked the wrong option. A row ending in
  // 30s, {}, false, true expects no text conversion but a kept destination.
  bool text = false;         // DOS text converted
  bool no_clobber = false;   // an existing destination kept
  bool clear_claim = false;  // a claim that no program holds a lock for cleared
};

// The fixture holds no state; it only ties the row type to the test. Refusals need a fixture of
// their own because a parameterised fixture has one parameter type.
class CommandLine : public ::testing::TestWithParam<parse_case> {};

// Runs once per accepted row. An argument_error thrown here is not caught by the test, so gtest
// reports it as a failure of that row.
TEST_P(CommandLine, Parses) {
  const auto& c = GetParam();
  const command_line parsed = parse_command_line(c.args);
  EXPECT_EQ(parsed.what, c.what);
  // The information actions carry no expected words, so going on would index an empty vector
  // below. It also means that these rows check nothing but the action.
  if (c.what != command_line::action::transfer) return;
  // Comparing the four words as one vector shows them together on failure. The line N -g D
  // --timeout=4 DEV must come out as -g, N, D, DEV: the mode word moves to the front and the
  // option vanishes.
  EXPECT_EQ((std::vector<std::string>{parsed.mode_word, parsed.source, parsed.destination,
                                      parsed.device}),
            c.words);
  // The expected direction is derived from the row's first word, so rows need no field for it. A
  // word such as get yields unknown, which the parser must accept when four words are present;
  // with too few, the refusal table expects a complaint about it.
  const auto mode = c.words[0] == "-g"   ? command_line::direction::fetch
                    : c.words[0] == "-p" ? command_line::direction::send
                                         : command_line::direction::unknown;
  EXPECT_EQ(parsed.mode, mode);
  EXPECT_EQ(parsed.link.timeout, c.timeout);
  EXPECT_EQ(parsed.link.baud, c.baud);
  EXPECT_EQ(parsed.transfer.text, c.text);
  EXPECT_EQ(parsed.transfer.no_clobber, c.no_clobber);
  EXPECT_EQ(parsed.link.clear_claim, c.clear_claim);
}

// A line that must be refused. Several rows hold two faults at once and so fix which is reported
// first: a lone -t is told that its value is missing, not that operands are.
struct refusal_case {
  std::string name;
  std::vector<std::string> args;
  // Compared as a whole, so a change of wording, quoting or of the order of suggested options in
  // the parser has to be repeated here.
  std::string reason;  // for the message
  // Left false for faults in options, and those rows thereby assert that the usage text does not
  // follow.
  bool usage = false;  // the usage text follows it, for too few operands or a bad mode word
};

class CommandLineRefusal : public ::testing::TestWithParam<refusal_case> {};

// Passes only if argument_error is thrown. Another type of exception is not caught here and fails
// the test through gtest.
TEST_P(CommandLineRefusal, RefusesWithTheReason) {
  const auto& c = GetParam();
  try {
    parse_command_line(c.args);
    // Reached only when the parser returned normally. Without it, a line wrongly accepted would
    // pass, since the checks sit in the handler.
    ADD_FAILURE() << "accepted";
  } catch (const argument_error& refused) {
    EXPECT_EQ(refused.reason, c.reason);
    EXPECT_EQ(refused.usage, c.usage);
  }
}

// The standard words of a fetch, used both as the tail of input lines and as the words expected
// back, so the two cannot drift apart.
const std::vector<std::string> fetch = {"-g", "N", "D", "DEV"};

// Options go in front of the words: with({"-t", "5"}) gives -t 5 -g N D DEV. Lines that need an
// option after or among the words are therefore written out in full. The options are taken by
// value because the words are appended to that copy.
std::vector<std::string> with(std::vector<std::string> options,
                              const std::vector<std::string>& words = fetch) {
  options.insert(options.end(), words.begin(), words.end());
  return options;
}

// Short options may share a word, and one that takes a value uses up the rest of it: -at5 sets
// text and a time-out of 5. A repeated option counts by its last value, but among information
// options the first acts, so -qlh lists. After -- a word with a dash is an operand, though a
// leading -g there still serves as the mode word. 2147483 is the largest time-out accepted; the
// refusal table holds the next value up. gtest needs the generated case names to be unique.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, CommandLine,
    ::testing::ValuesIn(std::vector<parse_case>{
        {"Fetch", fetch, command_line::action::transfer, fetch},
        {"Send", {"-p", "S", "N", "DEV"}, command_line::action::transfer, {"-p", "S", "N", "DEV"}},
        {"AnyModeWordIsLeftToTheRun",
         {"get", "N", "D", "DEV"},
         command_line::action::transfer,
         {"get", "N", "D", "DEV"}},
        {"ExtraWordsAreIgnored", with({}, {"-g", "N", "D", "DEV", "more"}),
         command_line::action::transfer, fetch},
        {"ShortTimeOut", with({"-t", "5"}), command_line::action::transfer, fetch, 5s},
        {"LongTimeOut", with({"--timeout", "7"}), command_line::action::transfer, fetch, 7s},
        {"LongTimeOutJoined", with({"--timeout=0"}), command_line::action::transfer, fetch, 0s},
        {"LargestTimeOut", with({"-t", "2147483"}), command_line::action::transfer, fetch,
         2147483s},
        {"ShortSpeed", with({"-b", "9600"}), command_line::action::transfer, fetch, 30s, 9600},
        {"LongSpeedJoined", with({"--speed=1200"}), command_line::action::transfer, fetch, 30s,
         1200},
        {"ShortText", with({"-a"}), command_line::action::transfer, fetch, 30s, {}, true},
        {"ShortNoClobber",
         with({"-n"}),
         command_line::action::transfer,
         fetch,
         30s,
         {},
         false,
         true},
        {"LongNoClobberAbbreviated",
         with({"--no"}),
         command_line::action::transfer,
         fetch,
         30s,
         {},
         false,
         true},
        {"NoClobberAndTextInOneWord",
         with({"-na"}),
         command_line::action::transfer,
         fetch,
         30s,
         {},
         true,
         true},
        {"LongText",
         with({"--text"}, {"-p", "S", "N", "DEV"}),
         command_line::action::transfer,
         {"-p", "S", "N", "DEV"},
         30s,
         {},
         true},
        {"TextAfterTheWords",
         {"-g", "N", "D", "DEV", "-a"},
         command_line::action::transfer,
         fetch,
         30s,
         {},
         true},
        {"ClearClaim",
         with({"--clear-claim"}),
         command_line::action::transfer,
         fetch,
         30s,
         {},
         false,
         false,
         true},
        {"ClearClaimAbbreviated",
         with({"--clear"}, {"-p", "S", "N", "DEV"}),
         command_line::action::transfer,
         {"-p", "S", "N", "DEV"},
         30s,
         {},
         false,
         false,
         true},
        {"ClearClaimAfterTheWords",
         {"-g", "N", "D", "DEV", "--clear-claim"},
         command_line::action::transfer,
         fetch,
         30s,
         {},
         false,
         false,
         true},
        {"TextJoinedWithTheMode",
         {"-ag", "N", "D", "DEV"},
         command_line::action::transfer,
         fetch,
         30s,
         {},
         true},
        {"TextJoinedWithATimeOut",
         with({"-at5"}),
         command_line::action::transfer,
         fetch,
         5s,
         {},
         true},
        {"AbbreviatedText", with({"--te"}), command_line::action::transfer, fetch, 30s, {}, true},
        {"LastOptionCounts", with({"-t", "1", "-t", "2"}), command_line::action::transfer, fetch,
         2s},
        {"EndOfOptions",
         with({"--"}, {"-g", "-t", "D", "DEV"}),
         command_line::action::transfer,
         {"-g", "-t", "D", "DEV"}},
        {"NameAfterTheEndOfOptions",
         {"-g", "--", "-b", "D", "DEV"},
         command_line::action::transfer,
         {"-g", "-b", "D", "DEV"}},
        {"OptionsAfterTheWords",
         {"-g", "N", "D", "DEV", "-t", "5", "-b9600"},
         command_line::action::transfer,
         fetch,
         5s,
         9600},
        {"OptionsAmongTheWords",
         {"N", "-g", "D", "--timeout=4", "DEV"},
         command_line::action::transfer,
         fetch,
         4s},
        {"JoinedShortValues", with({"-t5", "-b1200"}), command_line::action::transfer, fetch, 5s,
         1200},
        {"AbbreviatedLongNames", with({"--time=3", "--spe", "2400"}),
         command_line::action::transfer, fetch, 3s, 2400},
        {"AbbreviatedVersion", {"--ver"}, command_line::action::version},
        {"List", {"-l"}, command_line::action::list},
        {"LongList", {"--list"}, command_line::action::list},
        {"Help", {"-h"}, command_line::action::help},
        {"LongHelpBeforeBadWords", {"--help", "x"}, command_line::action::help},
        {"Version", {"-V"}, command_line::action::version},
        {"LongVersion", {"--version"}, command_line::action::version},
        {"NamesBeginningWithADashAfterTheEndOfOptions",
         {"-g", "C:\\VENDORS.TXT", "--", "-Vendors.txt", "-list.txt"},
         command_line::action::transfer,
         {"-g", "C:\\VENDORS.TXT", "-Vendors.txt", "-list.txt"}},
        {"FirstInformationOptionActs", {"-V", "--help", "-l"}, command_line::action::version},
        {"InformationOptionsInOneWord", {"-qlh"}, command_line::action::list},
    }),
    test::case_name());

// Letters are read in turn until one is unknown: in -annual.txt a, n and n pass and u is blamed.
// The dash hint is expected for words with a dot or slash, not for -gS. Information options wait
// for the whole line, so -h -x is refused. A value is taken even if it looks like an option, as in
// -t --. When words are missing, a last word that looks like a serial port counts as the device:
// r.txt /dev/ttyUSB0 lacks DEST, whereas N /dev/null lacks DEVICE.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, CommandLineRefusal,
    ::testing::ValuesIn(std::vector<refusal_case>{
        {"ModeWithMore", {"-gS", "N", "DEV"}, "-gS: unknown option '-S'"},
        {"BothModes", {"-g", "-p", "N", "D", "DEV"}, "-g and -p cannot both be given"},
        {"UnknownLongAbbreviation", with({"--x=1"}), "--x=1: unknown option"},
        {"MissingJoinedLongValue",
         {"-g", "N", "D", "DEV", "--timeout"},
         "option '--timeout' needs a value"},
        {"NothingAtAll", {}, "missing -g or -p", true},
        {"OnlyTheMode", {"-g"}, "missing NAME, DEST and DEVICE", true},
        {"TooFewWords", {"-g", "N", "D"}, "missing DEVICE", true},
        {"TooFewWordsToSend", {"-p", "S"}, "missing NAME and DEVICE", true},
        {"UnknownModeWordAndTooFew", {"get", "N"}, "unknown mode word 'get'; use -g or -p", true},
        {"UnknownOption", with({"-x"}), "-x: unknown option"},
        {"MissingTimeOut", {"-t"}, "option '-t' needs a value"},
        {"MissingSpeed", {"--speed"}, "option '--speed' needs a value"},
        {"TimeOutWithUnit", with({"-t", "5s"}), "bad time-out '5s'" + test::timeout_range},
        {"NegativeTimeOut", with({"-t", "-1"}), "bad time-out '-1'" + test::timeout_range},
        {"SignedTimeOut", with({"-t", "+1"}), "bad time-out '+1'" + test::timeout_range},
        {"EmptyTimeOut", with({"--timeout="}), "bad time-out ''" + test::timeout_range},
        {"TimeOutTooLong", with({"-t", "2147484"}), "bad time-out '2147484'" + test::timeout_range},
        {"HugeTimeOut", with({"-t", "99999999999999999999999"}),
         "bad time-out '99999999999999999999999'" + test::timeout_range},
        {"SpeedNotInTheTable", with({"-b", "12345"}), "bad speed '12345'" + test::valid_speeds},
        {"SpeedZero", with({"-b", "0"}), "bad speed '0'" + test::valid_speeds},
        {"VersionLetterBeginningAName",
         {"-g", "C:\\VENDORS.TXT", "-Vendors.txt", "DEV"},
         "-Vendors.txt: unknown option '-e'" + test::dash_hint},
        {"ListLetterBeginningAName",
         {"-g", "C:\\LIST.TXT", "-list.txt", "DEV"},
         "-list.txt: unknown option '-i'" + test::dash_hint},
        {"HelpLetterBeginningAName",
         {"-p", "-hello.txt", "C:\\H", "DEV"},
         "-hello.txt: unknown option '-e'" + test::dash_hint},
        {"PathBeginningWithADash",
         {"-p", "-data/x", "C:\\H", "DEV"},
         "-data/x: unknown option '-d'" + test::dash_hint},
        {"HelpWaitsForTheWholeLine", {"-h", "-x"}, "-x: unknown option"},
        {"VersionWaitsForABadValue",
         {"-V", "-t", "soon"},
         "bad time-out 'soon'" + test::timeout_range},
        {"ListWaitsForTheOtherMode", {"-gl", "-p"}, "-g and -p cannot both be given"},
        {"LongOptionWithAValueItTakesNot", with({"--quiet=yes"}),
         "option '--quiet' takes no value"},
        {"ValueThatLooksLikeAnOption", with({"-t", "--"}),
         "bad time-out '--'" + test::timeout_range},
        {"JoinedValueEndsTheWord", with({"-t5V"}), "bad time-out '5V'" + test::timeout_range},
        {"SpeedWithSpace", with({"-b", " 9600"}), "bad speed ' 9600'" + test::valid_speeds},
        {"TextWithAValue", with({"--text=dos"}), "option '--text' takes no value"},
        {"NoClobberOfASend", with({"-n"}, {"-p", "S", "N", "DEV"}),
         "--no-clobber keeps a local file of a fetch; a send cannot tell whether the Portfolio "
         "has the file"},
        {"ClearClaimWithAValue", with({"--clear-claim=yes"}),
         "option '--clear-claim' takes no value"},
        {"ClearClaimMistyped", with({"--clear-clam"}),
         "--clear-clam: unknown option (did you mean --clear-claim?)"},
        {"TextAndTimeOutShareAnAbbreviation", with({"--t=5"}),
         "--t=5: ambiguous: --timeout, --text or --trace"},
        {"SharedAbbreviationApart", with({"--t", "5"}),
         "--t: ambiguous: --timeout, --text or --trace"},
        {"TextLetterBeginningAName",
         {"-g", "C:\\ANNUAL.TXT", "-annual.txt", "DEV"},
         "-annual.txt: unknown option '-u'" + test::dash_hint},
        // Other programs' names for the speed, and slips of a key.
        {"PicocomsBaud", with({"--baud=9600"}),
         "--baud=9600: unknown option (did you mean --speed?)"},
        {"PicocomsBaudApart", with({"--baud", "9600"}),
         "--baud: unknown option (did you mean --speed?)"},
        {"TiosBaudrate", with({"--baudrate=9600"}),
         "--baudrate=9600: unknown option (did you mean --speed?)"},
        {"LetterLeftOut", with({"--timout=5"}),
         "--timout=5: unknown option (did you mean --timeout?)"},
        {"LetterTwice", with({"--speeed=9600"}),
         "--speeed=9600: unknown option (did you mean --speed?)"},
        {"LettersSwapped", with({"--qiuet"}), "--qiuet: unknown option (did you mean --quiet?)"},
        {"LetterChanged", with({"--test"}), "--test: unknown option (did you mean --text?)"},
        {"FarFromAnyOption", with({"--verbose"}), "--verbose: unknown option"},
        {"TooShortToGuess", with({"--xt"}), "--xt: unknown option"},
        {"ModeWordInUpperCase", {"-G", "N", "D", "DEV"}, "-G: unknown option (did you mean -g?)"},
        {"VersionInLowerCase", {"-v"}, "-v: unknown option (did you mean -V?)"},
        {"UpperCaseInAWordIsNotGuessed", {"-qG"}, "-qG: unknown option '-G'"},
        // The device given, a word before it left out: the missing word is named.
        {"FetchWithoutItsDest", {"-g", "r.txt", "/dev/ttyUSB0"}, "missing DEST", true},
        {"FetchWithTheDeviceAlone", {"-g", "/dev/ttyUSB0"}, "missing NAME and DEST", true},
        {"SendFromStandardInputWithoutItsName", {"-p", "-", "/dev/ttyUSB0"}, "missing NAME", true},
        {"SendWithTheDeviceAlone",
         {"-p", "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"},
         "missing SOURCE and NAME",
         true},
        {"SimulatorsTerminal", {"-g", "N", "/dev/pts/7"}, "missing DEST", true},
        {"DestOnAMemoryDevice", {"-g", "N", "/dev/null"}, "missing DEVICE", true},
        {"DestOnStandardOutput", {"-g", "N", "/dev/stdout"}, "missing DEVICE", true},
        {"DestOnTheOwnTerminal", {"-g", "N", "/dev/tty"}, "missing DEVICE", true},
        {"DestUnderDevThatIsNoPort", {"-g", "N", "/dev/shm/n.txt"}, "missing DEVICE", true},
        {"DeviceNotLast", {"-g", "/dev/ttyS0", "out.txt"}, "missing DEVICE", true},
    }),
    test::case_name());

// A lone dash counts as an operand here, not as an option, and the surplus words keep their order.
// The first four are not repeated in the list.
TEST(CommandLine, OperandsPastTheFourthAreKeptForTheirWarning) {
  const command_line parsed = parse_command_line({"-g", "N", "D", "DEV", "x", "-", "y"});
  EXPECT_EQ(parsed.ignored, (std::vector<std::string>{"x", "-", "y"}));
}

TEST(CommandLine, QuietAndProgressAreSeen) {
  // Both flags are given in one word ahead of the mode, so this also checks that joined letters
  // are each applied.
  const command_line parsed = parse_command_line({"-qP", "-g", "N", "D", "DEV"});
  EXPECT_TRUE(parsed.console.quiet);
  EXPECT_TRUE(parsed.console.progress);
  // A second parse without the flags shows that both are off by default and that nothing carries
  // over from the call before.
  const command_line plain = parse_command_line({"-g", "N", "D", "DEV"});
  EXPECT_FALSE(plain.console.quiet);
  EXPECT_FALSE(plain.console.progress);
}

// The trace name is optional, and an empty name differs from none at all: --trace= gives an empty
// string, while a line without the option gives nullopt.
TEST(CommandLine, TraceTakesItsFile) {
  EXPECT_EQ(parse_command_line(with({"--trace=t.txt"})).trace, "t.txt");
  // The line becomes --trace -g -g N D DEV. The first -g is swallowed as the file name and the
  // second is still there as the mode word, so the parse succeeds.
  EXPECT_EQ(parse_command_line(with({"--trace", "-g"})).trace, "-g");
  // --tr is long enough to single out --trace, whereas --t is ambiguous. The empty first value is
  // replaced, as the last one given counts.
  EXPECT_EQ(parse_command_line(with({"--tr=", "--trace=t"})).trace, "t");
  EXPECT_EQ(parse_command_line(with({"--trace="})).trace, "");
  EXPECT_EQ(parse_command_line(fetch).trace, std::nullopt);
  // The option stands last here because with() would otherwise put words after it, and the next
  // word would be taken as its value. Only the type of the exception is checked, not the reason.
  EXPECT_THROW(parse_command_line(with({}, {"-g", "N", "D", "DEV", "--trace"})), argument_error);
}

}  // namespace
}  // namespace vantrel
