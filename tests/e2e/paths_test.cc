// End-to-end tests of the checks of paths: runs of the built vantrel on a pseudo-terminal.
// Paths are checked before anything goes on the line: empty ones, the process's own
// descriptors however they are spelt, and what another user may have planted in a sticky,
// world-writable folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "rig.h"
#include "sim/session.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

struct empty_path_case {
  std::string name;
  std::vector<std::string> args;  // DEV stands for the device, FILE for a file that exists
  std::string reason;
};

class EmptyPath : public ::testing::TestWithParam<empty_path_case> {};

TEST_P(EmptyPath, IsRefusedBeforeTheRequest) {
  rig line;
  const std::string file = line.dir() / "file";
  write_file(file, "content");
  const std::vector<std::string> args =
      substituted(GetParam().args, {{"DEV", line.device()}, {"FILE", file}});
  std::string on_line = "unset";
  auto result = line.run(args, silent_peer(on_line));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "vantrel: '': " + GetParam().reason + "\n");
  EXPECT_EQ(on_line, "");
  EXPECT_EQ(read_file(file), "content");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, EmptyPath,
    ::testing::ValuesIn(std::vector<empty_path_case>{
        {"FetchDestination", {"-g", "N", "", "DEV"}, "No such file or directory"},
        {"FetchName",
         {"-g", "", "FILE", "DEV"},
         "empty name; give the file's name on the Portfolio"},
        {"FetchDevice", {"-g", "N", "FILE", ""}, "No such file or directory" + list_hint},
        {"SendSource", {"-p", "", "N", "DEV"}, "No such file or directory"},
        {"SendName",
         {"-p", "FILE", "", "DEV"},
         "empty name; give the file's name on the Portfolio"},
        {"SendDevice", {"-p", "FILE", "N", ""}, "No such file or directory" + list_hint},
    }),
    case_name());

struct own_case {
  std::string name;
  std::string destination;
  bool pipe;  // standard output is a pipe; else a file
  // The file goes through a descriptor of the run's own besides the standard ones, open for
  // reading and writing, that the destination "/dev/fd/N" names.
  bool read_write = false;
  // The run's current folder holds a folder named '-'.
  bool dash_folder = false;
};

class OwnDescriptor : public ::testing::TestWithParam<own_case> {};

// However standard output is named, the file goes through it alone, with the console text on
// standard error: never replaced, never reopened. Another descriptor of the run's takes it
// the same way.
TEST_P(OwnDescriptor, TakesTheFileThroughTheSharedDescriptor) {
  const auto& c = GetParam();
  temp_dir drive, here;
  const std::string content = every_byte_value(70000, 41);
  write_file(drive / "F", content);
  if (c.dash_folder) fs::create_directory(here.path() / "-");
  rig line;
  const std::string out = line.dir() / "out";
  std::optional<fifo_reader> reader;
  if (c.pipe) reader.emplace(out);
  std::string destination = c.destination;
  run_options options{.folder = here.path().string(), .out = out};
  int inherited = -1;
  if (c.read_write) {
    // Without close-on-exec, so that the run gets it.
    inherited = open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(inherited, 0);
    destination = "/dev/fd/" + std::to_string(inherited);
    options.out = "";
  }
  auto result = line.run({"-g", "F", destination, line.device()},
                         portfolio_peer({.folder = drive.path()}), options);
  if (inherited >= 0) close(inherited);
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string got = c.pipe ? reader->content() : read_file(out);
  EXPECT_TRUE(got == content) << got.size() << " bytes: " << got.substr(0, 80);
  const std::string text = banner + announcement("F", destination);
  if (c.read_write) {
    EXPECT_EQ(result.out, text);
    EXPECT_EQ(result.err, marks(3));
  } else {
    EXPECT_EQ(result.err, text + marks(3));
  }
  if (c.dash_folder) {
    EXPECT_EQ(folder_state(here / "-"), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, OwnDescriptor,
                         ::testing::ValuesIn(std::vector<own_case>{
                             {"DevStdoutToAPipe", "/dev/stdout", true},
                             {"DevStdoutToAFile", "/dev/stdout", false},
                             {"DevFdToAPipe", "/dev/fd/1", true},
                             {"DevFdToAFile", "/dev/fd/1", false},
                             {"ProcSelfFdToAPipe", "/proc/self/fd/1", true},
                             {"ProcSelfFdToAFile", "/proc/self/fd/1", false},
                             {"DashToAPipe", "-", true},
                             {"DashToAFile", "-", false},
                             {"DashBesideAFolderNamedDash", "-", false, false, true},
                             {"DevFdOpenForReadingAndWriting", "", false, true},
                         }),
                         case_name());

struct closed_case {
  std::string name;
  std::vector<std::string> args;  // "DEV" stands for the device
  int closed;                     // the standard descriptor that the run starts without
  std::string local;              // the local file's argument, as the message names it
  std::string reason;
  bool banner_on_err = false;  // the local file is standard output: the text goes to stderr
};

class ClosedDescriptor : public ::testing::TestWithParam<closed_case> {};

// A standard descriptor that the run found closed holds no file, however it is named: no
// empty file is sent, no fetched file is dropped.
TEST_P(ClosedDescriptor, IsRefusedBeforeTheRequest) {
  const auto& c = GetParam();
  if (c.name.find("ThreadSelf") != std::string::npos) skip_unless_platform(descriptor_paths);
  temp_dir drive, here;
  write_file(drive / "NOTES.TXT", "notes\n");
  write_file(drive / "A.TXT", "a\n");
  const std::string drive_before = folder_state(drive.path().string());
  rig line;
  // Links to the names of the run's standard descriptors in its own thread's fd folder.
  temp_dir links;
  fs::create_symlink("/proc/thread-self/fd/0", links.path() / "in");
  fs::create_symlink("/proc/thread-self/fd/1", links.path() / "out");
  const std::map<std::string, std::string> stands_for = {
      {"DEV", line.device()}, {"IN_LINK", links / "in"}, {"OUT_LINK", links / "out"}};
  const std::vector<std::string> args = substituted(c.args, stands_for);
  // Set once the Portfolio has served a request.
  std::string extra = "unserved";
  auto result = line.run(args, portfolio_peer({.folder = drive.path()}, &extra),
                         {.folder = here.path().string(), .closed = {c.closed}});
  EXPECT_EQ(result.status, 2);
  const std::string local = substituted({c.local}, stands_for)[0];
  const std::string message = "vantrel: " + local + ": " + c.reason + "\n";
  if (c.closed != 1) {
    EXPECT_EQ(result.out, c.banner_on_err ? "" : banner);
  }
  if (c.closed != 2) {
    EXPECT_EQ(result.err, (c.banner_on_err ? banner : "") + message);
  }
  EXPECT_EQ(extra, "unserved");
  EXPECT_EQ(folder_state(drive.path().string()), drive_before);
  EXPECT_EQ(folder_state(here.path().string()), "");
  expect_line_as_found(result, "");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ClosedDescriptor,
    ::testing::ValuesIn(std::vector<closed_case>{
        {"SendFromDash", {"-p", "-", "C:\\NOTES.TXT", "DEV"}, 0, "standard input", "closed"},
        {"SendFromDevStdin",
         {"-p", "/dev/stdin", "C:\\NOTES.TXT", "DEV"},
         0,
         "/dev/stdin",
         "standard input is closed"},
        {"SendFromDevFd",
         {"-p", "/dev/fd/0", "C:\\NOTES.TXT", "DEV"},
         0,
         "/dev/fd/0",
         "standard input is closed"},
        {"SendFromProcSelfFd",
         {"-p", "/proc/self/fd/0", "C:\\NOTES.TXT", "DEV"},
         0,
         "/proc/self/fd/0",
         "standard input is closed"},
        // The fd folder of the run's own thread is its own too.
        {"SendFromProcThreadSelfFd",
         {"-p", "/proc/thread-self/fd/0", "C:\\NOTES.TXT", "DEV"},
         0,
         "/proc/thread-self/fd/0",
         "standard input is closed"},
        {"SendFromALinkToProcThreadSelfFd",
         {"-p", "IN_LINK", "C:\\NOTES.TXT", "DEV"},
         0,
         "IN_LINK",
         "standard input is closed"},
        {"SendFromStandardOutput",
         {"-p", "/dev/stdout", "C:\\NOTES.TXT", "DEV"},
         1,
         "/dev/stdout",
         "standard output is closed"},
        {"FetchToDash", {"-g", "C:\\A.TXT", "-", "DEV"}, 1, "standard output", "closed", true},
        // A device also named '-' does not change which stream the message names.
        {"FetchToDashWithADeviceNamedDash",
         {"-g", "C:\\A.TXT", "-", "-"},
         1,
         "standard output",
         "closed",
         true},
        {"FetchToDevStdout",
         {"-g", "C:\\A.TXT", "/dev/stdout", "DEV"},
         1,
         "/dev/stdout",
         "standard output is closed",
         true},
        {"FetchToDevFd",
         {"-g", "C:\\A.TXT", "/dev/fd/1", "DEV"},
         1,
         "/dev/fd/1",
         "standard output is closed",
         true},
        {"FetchToProcSelfFd",
         {"-g", "C:\\A.TXT", "/proc/self/fd/1", "DEV"},
         1,
         "/proc/self/fd/1",
         "standard output is closed",
         true},
        {"FetchToProcThreadSelfFd",
         {"-g", "C:\\A.TXT", "/proc/thread-self/fd/1", "DEV"},
         1,
         "/proc/thread-self/fd/1",
         "standard output is closed",
         true},
        {"FetchToALinkToProcThreadSelfFd",
         {"-g", "C:\\A.TXT", "OUT_LINK", "DEV"},
         1,
         "OUT_LINK",
         "standard output is closed",
         true},
        {"FetchToStandardError",
         {"-g", "C:\\A.TXT", "/dev/stderr", "DEV"},
         2,
         "/dev/stderr",
         "standard error is closed"},
        {"FetchToStandardInput",
         {"-g", "C:\\A.TXT", "/dev/stdin", "DEV"},
         0,
         "/dev/stdin",
         "standard input is closed"},
    }),
    case_name());

constexpr uid_t other_user = 65534;

struct sticky_case {
  std::string name;
  bool link;           // the destination is a link to a file elsewhere; else a file
  uid_t folder_owner;  // of the sticky, world-writable folder
  uid_t entry_owner;   // of the link or the file in it
  bool refused;
  bool fifo = false;  // the entry is a FIFO, and no link
};

class StickyFolder : public ::testing::TestWithParam<sticky_case> {};

TEST_P(StickyFolder, FollowsOnlyWhatTheUserOrTheFolderOwnerPlanted) {
  const auto& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to plant entries as another user";
  temp_dir drive;
  write_file(drive / "F", "fetched secret\n");
  rig line;
  const fs::path shared = line.dir().path() / "tmp";
  fs::create_directory(shared);
  ASSERT_EQ(chown(shared.c_str(), c.folder_owner, c.folder_owner), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const fs::path target = line.dir().path() / "target";
  write_file(target.string(), "target\n");
  const fs::path entry = shared / "out.txt";
  if (c.link) {
    fs::create_symlink(target, entry);
    ASSERT_EQ(lchown(entry.c_str(), c.entry_owner, c.entry_owner), 0);
  } else if (c.fifo) {
    ASSERT_EQ(mkfifo(entry.c_str(), 0666), 0);
    ASSERT_EQ(chown(entry.c_str(), c.entry_owner, c.entry_owner), 0);
    ASSERT_EQ(chmod(entry.c_str(), 0666), 0);
  } else {
    write_file(entry.string(), "planted\n");
    ASSERT_EQ(chown(entry.c_str(), c.entry_owner, c.entry_owner), 0);
    ASSERT_EQ(chmod(entry.c_str(), 0666), 0);
  }
  const std::string before = folder_state(shared.string());

  // A reader of the FIFO: one that takes what comes, or, where nothing may come, one that is
  // there only to tell what was written.
  std::optional<fifo_reader> reader;
  int watcher = -1;
  if (c.fifo && c.refused) {
    watcher = open(entry.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(watcher, 0);
  } else if (c.fifo) {
    reader.emplace(entry.string());
  }

  std::string on_line = "unset";
  sim::peer_fn peer = portfolio_peer({.folder = drive.path()});
  if (c.refused) peer = silent_peer(on_line);
  std::vector<std::string> args = {"-g", "F", entry.string(), line.device()};
  // A FIFO written to by mistake fails soon, not after the default time-out.
  if (c.fifo) args.insert(args.begin(), {"-t", "1"});
  auto result = line.run(args, peer);
  std::string through_fifo;
  if (watcher >= 0) {
    char chunk[256];
    for (ssize_t n; (n = read(watcher, chunk, sizeof chunk)) > 0;) through_fifo.append(chunk, n);
    close(watcher);
  }
  if (reader) {
    // A reader still waiting for a writer is let go.
    const int writer = open(entry.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) close(writer);
    through_fifo = reader->content();
  }

  const fs::path written = c.link ? target : entry;
  if (c.refused) {
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
              "vantrel: " + entry.string() + ": " +
                  (c.link ? "a link owned by another user in a sticky, world-writable folder; not "
                            "followed"
                          : "owned by another user in a sticky, world-writable folder; not "
                            "replaced") +
                  "\n");
    EXPECT_EQ(on_line, "");
    EXPECT_EQ(folder_state(shared.string()), before);
    EXPECT_EQ(read_file(target.string()), "target\n");
    EXPECT_EQ(through_fifo, "");
  } else if (c.fifo) {
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(through_fifo, "fetched secret\n");
  } else {
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(written.string()), "fetched secret\n");
    struct stat info {};
    ASSERT_EQ(stat(written.c_str(), &info), 0);
    // A replaced file keeps its owner: the folder owner's file stays theirs.
    EXPECT_EQ(info.st_uid, c.link ? geteuid() : c.entry_owner);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, StickyFolder,
                         ::testing::ValuesIn(std::vector<sticky_case>{
                             {"LinkPlantedByAnotherUser", true, 0, other_user, true},
                             {"FilePlantedByAnotherUser", false, 0, other_user, true},
                             {"LinkOfTheFolderOwner", true, other_user, other_user, false},
                             {"FileOfTheFolderOwner", false, other_user, other_user, false},
                             {"OwnLink", true, 0, 0, false},
                             {"OwnFile", false, 0, 0, false},
                             {"FifoPlantedByAnotherUser", false, 0, other_user, true, true},
                             {"FifoOfTheFolderOwner", false, other_user, other_user, false, true},
                             {"OwnFifo", false, 0, 0, false, true},
                         }),
                         case_name());

// Where a link stands in the place of the local file.
enum class planted_role {
  destination_folder,      // a fetch's destination, a link to a folder
  destination_in_folder,   // the folder of a fetch's destination, a link to a folder
  source,                  // a send's source, a link to a file
  source_file,             // a send's source, a file and no link
  destination_further_up,  // a folder further up a fetch's destination, a link to a folder
  source_further_up,       // a folder further up a send's source, a link to a folder
};

struct planted_case {
  std::string name;
  planted_role role;
  uid_t folder_owner;  // of the sticky, world-writable folder
  uid_t entry_owner;   // of the link or the file in it
  bool refused;
};

class StickyPlanted : public ::testing::TestWithParam<planted_case> {};

// A link that another user planted in a sticky, world-writable folder is not followed
// wherever it stands in the local file's place: not as a folder to store in, nor as the file
// to send. A file planted there is sent as any other.
TEST_P(StickyPlanted, FollowsOnlyWhatTheUserOrTheFolderOwnerPlanted) {
  const auto& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to plant entries as another user";
  temp_dir drive;
  write_file(drive / "F", "fetched\n");
  rig line;
  const fs::path shared = line.dir().path() / "tmp";
  fs::create_directory(shared);
  ASSERT_EQ(chown(shared.c_str(), c.folder_owner, c.folder_owner), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const fs::path private_folder = line.dir().path() / "private";
  fs::create_directory(private_folder);
  write_file(private_folder / "F", "private\n");
  fs::create_directory(private_folder / "sub");
  write_file(private_folder / "sub" / "F", "private\n");
  ASSERT_EQ(chmod((private_folder / "sub" / "F").c_str(), 0600), 0);
  const fs::path secret = line.dir().path() / "secret";
  write_file(secret.string(), "secret\n");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  const bool further_up =
      c.role == planted_role::destination_further_up || c.role == planted_role::source_further_up;
  const bool send = c.role == planted_role::source || c.role == planted_role::source_file ||
                    c.role == planted_role::source_further_up;
  const bool file_link = c.role == planted_role::source;
  const bool file_entry = file_link || c.role == planted_role::source_file;
  const fs::path entry = shared / (file_entry ? "notes.txt" : "evil");
  if (c.role == planted_role::source_file) {
    write_file(entry.string(), "notes\n");
    ASSERT_EQ(chown(entry.c_str(), c.entry_owner, c.entry_owner), 0);
  } else {
    fs::create_symlink(file_link ? secret : private_folder, entry);
    ASSERT_EQ(lchown(entry.c_str(), c.entry_owner, c.entry_owner), 0);
  }
  const std::string shared_before = folder_state(shared.string());
  const std::string private_before = folder_state(private_folder.string());
  const std::string sub_before = folder_state((private_folder / "sub").string());
  const std::string drive_before = folder_state(drive.path().string());

  std::string on_line = "unset";
  sim::peer_fn peer = portfolio_peer({.folder = drive.path()});
  if (c.refused) peer = silent_peer(on_line);
  std::string local = entry.string();
  if (c.role == planted_role::destination_in_folder) local += "/F";
  if (further_up) local += "/sub/F";
  const std::vector<std::string> args =
      send ? std::vector<std::string>{"-p", local, "C:\\F", line.device()}
           : std::vector<std::string>{"-g", "C:\\F", local, line.device()};
  auto result = line.run(args, peer);

  if (c.refused) {
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "vantrel: " + entry.string() +
                              ": a link owned by another user in a sticky, world-writable "
                              "folder; not followed\n");
    EXPECT_EQ(on_line, "");
    EXPECT_EQ(folder_state(shared.string()), shared_before);
    EXPECT_EQ(folder_state(private_folder.string()), private_before);
    EXPECT_EQ(folder_state((private_folder / "sub").string()), sub_before);
    EXPECT_EQ(folder_state(drive.path().string()), drive_before);
  } else {
    EXPECT_EQ(result.status, 0) << result.err;
    const fs::path fetched = private_folder / (further_up ? "sub/F" : "F");
    if (!send) {
      EXPECT_EQ(read_file(fetched.string()), "fetched\n");
    } else if (c.role == planted_role::source) {
      EXPECT_EQ(read_file(drive / "F"), "secret\n");
    } else {
      EXPECT_EQ(read_file(drive / "F"), further_up ? "private\n" : "notes\n");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, StickyPlanted,
    ::testing::ValuesIn(std::vector<planted_case>{
        {"FolderLinkPlantedByAnotherUser", planted_role::destination_folder, 0, other_user, true},
        {"FolderLinkOfTheFolderOwner", planted_role::destination_folder, other_user, other_user,
         false},
        {"OwnFolderLink", planted_role::destination_folder, 0, 0, false},
        {"FolderLinkOnTheDestinationsPathPlantedByAnotherUser", planted_role::destination_in_folder,
         0, other_user, true},
        {"FolderLinkOnTheDestinationsPathOfTheFolderOwner", planted_role::destination_in_folder,
         other_user, other_user, false},
        {"SourceLinkPlantedByAnotherUser", planted_role::source, 0, other_user, true},
        {"SourceLinkOfTheFolderOwner", planted_role::source, other_user, other_user, false},
        {"OwnSourceLink", planted_role::source, 0, 0, false},
        {"SourceFileOfAnotherUser", planted_role::source_file, 0, other_user, false},
        {"FolderLinkFurtherUpTheDestinationsPathPlantedByAnotherUser",
         planted_role::destination_further_up, 0, other_user, true},
        {"FolderLinkFurtherUpTheDestinationsPathOfTheFolderOwner",
         planted_role::destination_further_up, other_user, other_user, false},
        {"OwnFolderLinkFurtherUpTheDestinationsPath", planted_role::destination_further_up, 0, 0,
         false},
        {"FolderLinkFurtherUpTheSourcesPathPlantedByAnotherUser", planted_role::source_further_up,
         0, other_user, true},
        {"OwnFolderLinkFurtherUpTheSourcesPath", planted_role::source_further_up, 0, 0, false},
    }),
    case_name());

struct bound_case {
  std::string name;
  std::string entry;  // under the second mount of /proc
  bool closed;        // standard output closed; else a file
  // What is mounted there: /proc, or a folder of it ("$$" the run's own pid).
  std::string bound = "/proc";
};

class ProcMountedElsewhere : public ::testing::TestWithParam<bound_case> {};

// /proc mounted a second time, or the run's own folder of it mounted elsewhere, names the
// run's own descriptors as /proc does: one found closed holds no file, and an open one takes
// the file through itself.
TEST_P(ProcMountedElsewhere, NamesTheRunsOwnDescriptors) {
  const auto& c = GetParam();
  skip_unless_platform(descriptor_paths);
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount /proc in a mount namespace";
  temp_dir drive, mounts;
  write_file(drive / "A.TXT", "a\n");
  const std::string drive_before = folder_state(drive.path().string());
  const std::string at = mounts / "p";
  fs::create_directory(at);
  const std::string local = at + "/" + c.entry;
  rig line;
  // In a mount namespace of the run's own, which goes with it.
  run_options options{
      .through = {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                  "mount --bind " + c.bound + " '" + at + "' && exec \"$0\" \"$@\""}};
  if (c.closed) options.closed = {1};
  std::string extra = "unserved";
  auto result = line.run({"-g", "C:\\A.TXT", local, line.device()},
                         portfolio_peer({.folder = drive.path()}, &extra), options);
  if (c.closed) {
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, banner + "vantrel: " + local + ": standard output is closed\n");
    EXPECT_EQ(extra, "unserved");
    expect_line_as_found(result, "");
  } else {
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "a\n");
    EXPECT_EQ(result.err, banner + announcement("C:\\A.TXT", local) + marks(2));
  }
  EXPECT_EQ(folder_state(drive.path().string()), drive_before);
  // The second mount went with the run.
  EXPECT_EQ(folder_state(at), "");
}

INSTANTIATE_TEST_SUITE_P(Paths, ProcMountedElsewhere,
                         ::testing::ValuesIn(std::vector<bound_case>{
                             {"SelfFdOfAClosedDescriptor", "self/fd/1", true},
                             {"ThreadSelfFdOfAClosedDescriptor", "thread-self/fd/1", true},
                             {"SelfFdOfAFile", "self/fd/1", false},
                             {"OwnFdFolderOfAClosedDescriptor", "1", true, "/proc/$$/fd"},
                             {"OwnFdFolderOfAFile", "1", false, "/proc/$$/fd"},
                             {"OwnThreadsFdFolderOfAClosedDescriptor", "1", true,
                              "/proc/$$/task/$$/fd"},
                         }),
                         case_name());

}  // namespace
}  // namespace vantrel::test
