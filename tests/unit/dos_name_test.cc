// In-process tests of what DOS makes of a Portfolio name.
#include "link/transfer/dos_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cases.h"

namespace vantrel {
namespace {

// Checks the DOS name helpers against two tables, one row per test. The first table gives a
// Portfolio name, the form DOS would keep it in, and the exact warnings for a send and for a
// fetch. The second gives the part of a name after its last separator and whether the name holds a
// wildcard. The helpers take strings and return values, so the rows share no state and may run in
// any order.
struct dos_case {
  std::string name;
  std::string portfolio_name;
  std::string kept;  // as DOS keeps it; "" when it cannot be told
  // Left out of a row, this means that neither direction warns, even if the kept name differs:
  // c:\docs\notes.txt is only folded to upper case.
  std::vector<std::string> send_warnings = {};
  // Members are initialized in order, so a row without this list gets a copy of its own
  // send_warnings. It must stay declared after them, and a row whose fetch does not warn has to
  // say so with an explicit {}.
  std::vector<std::string> fetch_warnings = send_warnings;
};

// Ends each warning about forbidden bytes; the 8.3 warnings do not carry it.
const std::string allows = "; it keeps to letters, digits and $&#@!%'()-{}_`^~";

class DosName : public ::testing::TestWithParam<dos_case> {};

// The lists are compared whole, so the number, order and wording of the warnings all count:
// ForbiddenAndLong expects the forbidden byte first, then the 8.3 rule.
TEST_P(DosName, IsKeptAndWarnedOfAsDosWould) {
  const auto& c = GetParam();
  EXPECT_EQ(dos_kept_name(c.portfolio_name), c.kept);
  // The flag is false for a send and true for a fetch. It changes the wording, "stores it as"
  // against "looks it up as", and lets wildcards pass on a fetch.
  EXPECT_EQ(dos_name_warnings(c.portfolio_name, false), c.send_warnings);
  EXPECT_EQ(dos_name_warnings(c.portfolio_name, true), c.fetch_warnings);
}

// Names too long are cut part by part, folders included: VERYLONGNAME.TEXT keeps 8 and 3
// characters and becomes VERYLONG.TEX. Separators stay as typed, so C:/LONGFOLDER/A becomes
// C:/LONGFOLD/A. A repeated forbidden byte is named once, in order of first appearance:
// A+B=C+D.T;T gives '+', '=' and ';'.
INSTANTIATE_TEST_SUITE_P(
    DosName, DosName,
    ::testing::ValuesIn(std::vector<dos_case>{
        {"Plain", "C:\\NOTES.TXT", "C:\\NOTES.TXT"},
        {"LowerCaseIsUpperCaseToDos", "c:\\docs\\notes.txt", "C:\\DOCS\\NOTES.TXT"},
        {"NoExtension", "REPORT", "REPORT"},
        {"EightAndThreeExactly", "C:\\ABCDEFGH.IJK", "C:\\ABCDEFGH.IJK"},
        {"MarksDosAllows", "C:\\$A&B#C@D.!%~", "C:\\$A&B#C@D.!%~"},
        {"CodePageBytes", "C:\\\x84\x94.TXT", "C:\\\x84\x94.TXT"},
        {"FoldersUpAndAround", "C:\\DOCS\\..\\.\\A.TXT", "C:\\DOCS\\..\\.\\A.TXT"},
        {"LongNameAndExtension",
         "C:\\VERYLONGNAME.TEXT",
         "C:\\VERYLONG.TEX",
         {"'C:\\VERYLONGNAME.TEXT': DOS keeps 8.3 names: the Portfolio stores it as "
          "C:\\VERYLONG.TEX"},
         {"'C:\\VERYLONGNAME.TEXT': DOS keeps 8.3 names: the Portfolio looks it up as "
          "C:\\VERYLONG.TEX"}},
        {"LongFolder",
         "C:\\DOCUMENTS\\a.txt",
         "C:\\DOCUMENT\\A.TXT",
         {"'C:\\DOCUMENTS\\a.txt': DOS keeps 8.3 names: the Portfolio stores it as "
          "C:\\DOCUMENT\\A.TXT"},
         {"'C:\\DOCUMENTS\\a.txt': DOS keeps 8.3 names: the Portfolio looks it up as "
          "C:\\DOCUMENT\\A.TXT"}},
        {"SlashesAsSeparators",
         "C:/LONGFOLDER/A",
         "C:/LONGFOLD/A",
         {"'C:/LONGFOLDER/A': DOS keeps 8.3 names: the Portfolio stores it as C:/LONGFOLD/A"},
         {"'C:/LONGFOLDER/A': DOS keeps 8.3 names: the Portfolio looks it up as C:/LONGFOLD/A"}},
        {"TwoDots",
         "C:\\ARCHIVE.TAR.GZ",
         "",
         {"'C:\\ARCHIVE.TAR.GZ': DOS keeps 8.3 names, up to 8 characters, a dot and up to 3 "
          "more; the Portfolio may not take it"}},
        {"NothingBeforeTheDot",
         "C:\\.PROFILE",
         "",
         {"'C:\\.PROFILE': DOS keeps 8.3 names, up to 8 characters, a dot and up to 3 more; the "
          "Portfolio may not take it"}},
        {"Space", "C:\\MY FILE.TXT", "", {"'C:\\MY FILE.TXT': DOS forbids ' ' in a name" + allows}},
        {"ForbiddenMarksEachOnce",
         "C:\\A+B=C+D.T;T",
         "",
         {"'C:\\A+B=C+D.T;T': DOS forbids '+', '=' and ';' in a name" + allows}},
        {"ControlByteShownEscaped",
         "C:\\A\x1b[2J",
         "",
         {"'C:\\A\\x1b[2J': DOS forbids '\\x1b' and '[' in a name" + allows}},
        {"ForbiddenAndLong",
         "C:\\A VERY LONG NAME",
         "",
         {"'C:\\A VERY LONG NAME': DOS forbids ' ' in a name" + allows,
          "'C:\\A VERY LONG NAME': DOS keeps 8.3 names, up to 8 characters, a dot and up to 3 "
          "more; the Portfolio may not take it"}},
        {"ColonPastTheDrive", "C:\\A:B", "", {"'C:\\A:B': DOS forbids ':' in a name" + allows}},
        // A fetch leaves its wildcards to the caller; a stored name cannot hold them.
        {"Wildcards",
         "C:\\*.TX?",
         "",
         {"'C:\\*.TX?': DOS forbids '*' and '?' in a name" + allows},
         {}},
    }),
    test::case_name());

struct part_case {
  std::string name;
  std::string portfolio_name;
  std::string file_part;
  // Tells of the whole name, not of file_part: C:\D*\N expects true although its last part is
  // plain N.
  bool wildcard = false;
};

class NamePart : public ::testing::TestWithParam<part_case> {};

// The drive's colon separates too, so C:NOTES.TXT gives NOTES.TXT.
TEST_P(NamePart, IsWhatFollowsTheLastSeparator) {
  EXPECT_EQ(file_part(GetParam().portfolio_name), GetParam().file_part);
  EXPECT_EQ(has_wildcard(GetParam().portfolio_name), GetParam().wildcard);
}

INSTANTIATE_TEST_SUITE_P(DosName, NamePart,
                         ::testing::ValuesIn(std::vector<part_case>{
                             {"Plain", "NOTES.TXT", "NOTES.TXT"},
                             {"Folders", "C:\\DOCS\\NOTES.TXT", "NOTES.TXT"},
                             {"DriveOnly", "C:NOTES.TXT", "NOTES.TXT"},
                             {"Slash", "C:/DOCS/N", "N"},
                             {"Root", "C:\\", ""},
                             {"TrailingBackslash", "C:\\DOCS\\", ""},
                             {"Drive", "C:", ""},
                             {"Star", "C:\\*.TXT", "*.TXT", true},
                             {"QuestionMark", "NOTE?.TXT", "NOTE?.TXT", true},
                             {"WildcardInAFolder", "C:\\D*\\N", "N", true},
                         }),
                         test::case_name());

}  // namespace
}  // namespace vantrel
