// Output files on a real file system: replaced only when complete (a full disk included), links
// followed only when trusted, streams written in place, appends that never glue records.
#include "files/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using testsupport::readFile;
using testsupport::ScratchDir;
using testsupport::writeFile;

constexpr uid_t kOtherUser = 65534;  // nobody

// Sorted names, so a test can compare the whole folder with an exact list and see any hidden
// temporary that a commit, discard or destructor left behind.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Mode bits including setuid, setgid and sticky (07777). A failed stat leaves the zeroed struct,
// so the result is then 0.
mode_t permissionsOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// umask can only be read by setting it, so it is set to 0 and put straight back. The result is
// what a created file gets: 0666 under umask 022 gives 0644, the same way OutputFile::open treats
// a new target.
mode_t newFilePermissions(mode_t requested) {
  mode_t mask = umask(0);
  umask(mask);
  return requested & ~mask;
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The same object is used for a commit, a discard and a second target, since open first calls
// discard and commit clears the temporary name and the error state. The scoped `dropped` shows the
// destructor throwing an uncommitted file away.
TEST(OutputFile, ReplacesTheTargetOnlyWhenCommitted) {
  ScratchDir dir;
  const std::string old = dir.file("old.txt");
  writeFile(old, "yesterday\n");
  chmod(old.c_str(), 0640);

  files::OutputFile out;
  std::string error;
  ASSERT_TRUE(out.open(old, {}, &error)) << error;
  EXPECT_FALSE(out.inPlace());
  EXPECT_TRUE(out.write("today\n"));
  // Flushing moves the bytes out of the stream's large buffer into the new file. The next check
  // then proves that written content, not just buffered content, stays away from the target until
  // commit.
  std::fflush(out.stream());
  EXPECT_EQ(readFile(old), "yesterday\n") << "replaced before the commit";
  ASSERT_TRUE(out.commit(&error)) << error;
  EXPECT_EQ(readFile(old), "today\n");
  EXPECT_EQ(permissionsOf(old), 0640u) << "the replaced file's permissions pass on";

  ASSERT_TRUE(out.open(old, {}, &error)) << error;
  out.write("half a rec");
  out.discard();
  EXPECT_EQ(readFile(old), "today\n");
  {
    files::OutputFile dropped;
    ASSERT_TRUE(dropped.open(old, {}, &error)) << error;
    dropped.write("half a rec");
  }
  EXPECT_EQ(readFile(old), "today\n");

  const std::string fresh = dir.file("new.txt");
  ASSERT_TRUE(out.open(fresh, {}, &error)) << error;
  // A new target gets no name of its own before the rename: the file is unnamed (O_TMPFILE) or has
  // a hidden dot-name.
  EXPECT_FALSE(testsupport::pathExists(fresh)) << "made before the commit";
  out.write("x");
  ASSERT_TRUE(out.commit(&error)) << error;
  EXPECT_EQ(readFile(fresh), "x");
  EXPECT_EQ(permissionsOf(fresh), newFilePermissions(0666));
  // Exactly two entries: no hidden temporary survives either commit, the discard or the
  // destructor.
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"new.txt", "old.txt"}));
}

// The disk fills up while the new file is written: the commit fails with the system's reason,
// and the previous file is whole.
TEST(OutputFile, AFullDiskLeavesThePreviousFileWhole) {
  testsupport::SmallDisk disk(64 * 1024);
  const std::string target = disk.file("out.txt");
  const std::string previous(1000, 'p');
  writeFile(target, previous);
  std::string error;
  {
    testsupport::SmallDisk::FileSizeCap cap(disk);
    files::OutputFile out;
    ASSERT_TRUE(out.open(target, {}, &error)) << error;
    const std::string row(100, 'r');
    // 2000 rows of 101 bytes is about 202,000 bytes, far over the 64 KiB disk, so some write or
    // the flush in commit fails. The write results are ignored because commit reports the first
    // failure.
    for (int i = 0; i < 2000; ++i) out.write(row + "\n");
    EXPECT_FALSE(out.commit(&error));
  }
  EXPECT_TRUE(startsWith(error, target + ": ")) << error;
  // Either reason is accepted: whichever limit is met first, the full file system or the size cap,
  // decides the errno.
  EXPECT_TRUE(error.find("No space left on device") != std::string::npos ||
              error.find("File too large") != std::string::npos)
      << error;
  EXPECT_TRUE(readFile(target) == previous);
  // The failed commit removed any named temporary, so only the old file stands.
  EXPECT_EQ(entries(disk.path()), std::vector<std::string>{"out.txt"});

  // An append that finds the disk full says so too.
  {
    testsupport::SmallDisk::FileSizeCap cap(disk);
    files::AppendFile log;
    ASSERT_TRUE(log.open(target, 0600, &error)) << error;
    // 200 * 1024 = 204,800 bytes cannot fit, so writeAll fails partway and append reports it with
    // the path.
    EXPECT_FALSE(log.append(std::string(200 * 1024, 'a'), &error));
  }
  EXPECT_TRUE(startsWith(error, target + ": ")) << error;
}

TEST(OutputFile, LinksAreFollowedOnlyWhenTrusted) {
  ScratchDir dir;
  const std::string real = dir.file("real.txt");
  const std::string link = dir.file("link.txt");
  writeFile(real, "old");
  // A relative link: followOwnLinks joins "real.txt" to the link's folder, which gives exactly
  // `real`.
  symlink("real.txt", link.c_str());
  std::string error;

  files::OutputFile out;
  ASSERT_TRUE(out.open(link, {}, &error)) << error;
  EXPECT_EQ(out.resolvedTarget(), real);
  out.write("new");
  ASSERT_TRUE(out.commit(&error)) << error;
  struct stat st {};
  lstat(link.c_str(), &st);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link itself was replaced";
  EXPECT_EQ(readFile(real), "new");

  EXPECT_FALSE(out.open(link, {.followLinks = false}, &error));
  EXPECT_EQ(error, link + ": a symbolic link");

  if (geteuid() != 0) GTEST_SKIP() << "a link of another user needs root to plant";
  // As root the link now belongs to neither the process (uid 0) nor the folder's owner, so the
  // ownership rule refuses it.
  lchown(link.c_str(), kOtherUser, kOtherUser);
  EXPECT_FALSE(out.open(link, {}, &error));
  EXPECT_EQ(error, link + ": a symbolic link of another user");
  // The same user's link in a folder of that user is that user's business.
  chown(dir.path().c_str(), kOtherUser, kOtherUser);
  // With the folder now owned by the link's owner, the link is trusted again.
  EXPECT_TRUE(out.open(link, {}, &error)) << error;
  out.discard();
  chown(dir.path().c_str(), 0, 0);
  EXPECT_EQ(readFile(real), "new");
}

TEST(OutputFile, RefusesWhatIsNoRegularFileUnlessAStreamIsWanted) {
  ScratchDir dir;
  mkdir(dir.file("folder").c_str(), 0755);
  mkfifo(dir.file("pipe").c_str(), 0600);
  struct Case {
    std::string path;
    bool streamsInPlace;
    std::string error;  // after "PATH: "
  } cases[] = {
      {dir.file("folder"), false, "not a regular file"},
      {dir.file("folder"), true, "not a regular file"},
      {dir.file("pipe"), false, "not a regular file"},
      {"/dev/null", false, "not a regular file"},
      {"/dev/stdout", false, "not a regular file"},
      {dir.file("missing/out.txt"), false, "No such file or directory"},
      {"/dev/fd/987", true, "Bad file descriptor"},
  };
  // Traces: a folder is refused even with streamsInPlace, which admits only FIFOs and character
  // devices. "/dev/stdout" is a named descriptor, refused without streamsInPlace. The missing
  // folder fails when the temporary is made (ENOENT). Descriptor 987 is not open, so dup and
  // F_GETFD fail with EBADF.
  for (const auto& c : cases) {
    files::OutputFile out;
    std::string error;
    EXPECT_FALSE(out.open(c.path, {.streamsInPlace = c.streamsInPlace}, &error)) << c.path;
    EXPECT_EQ(error, c.path + ": " + c.error) << c.path;
    EXPECT_FALSE(files::checkReplaceable(c.path, {.streamsInPlace = c.streamsInPlace}, &error))
        << c.path;
  }
  struct stat st {};
  lstat(dir.file("pipe").c_str(), &st);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // No refusal left a temporary beside its target, and the pipe is still a pipe.
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"folder", "pipe"}));
}

TEST(OutputFile, StreamsAreWrittenInPlace) {
  ScratchDir dir;
  const std::string fifo = dir.file("pipe");
  mkfifo(fifo.c_str(), 0600);
  std::string received;
  // Opening a FIFO for writing blocks until a reader opens it, so the reader must already be
  // running on its own thread.
  std::thread reader([&] { received = readFile(fifo); });
  files::OutputFile out;
  std::string error;
  ASSERT_TRUE(out.open(fifo, {.streamsInPlace = true}, &error)) << error;
  EXPECT_TRUE(out.inPlace());
  out.write("through the pipe\n");
  EXPECT_TRUE(out.commit(&error)) << error;
  reader.join();
  EXPECT_EQ(received, "through the pipe\n");
  struct stat st {};
  lstat(fifo.c_str(), &st);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // A descriptor of the process by its name: written through the descriptor itself.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_TRUE(out.open("/dev/fd/" + std::to_string(ends[1]), {.streamsInPlace = true}, &error))
      << error;
  out.write("by descriptor\n");
  EXPECT_TRUE(out.commit(&error)) << error;
  // commit closed only the duplicate descriptor that OutputFile made, so the test still owns and
  // closes its own write end.
  close(ends[1]);
  char buf[64] = {};
  // 14 is the length of "by descriptor\n".
  EXPECT_EQ(read(ends[0], buf, sizeof buf), 14);
  EXPECT_EQ(std::string(buf), "by descriptor\n");
  close(ends[0]);

  ASSERT_TRUE(out.open("/dev/null", {.streamsInPlace = true}, &error)) << error;
  out.write("gone\n");
  EXPECT_TRUE(out.commit(&error)) << error;
  ASSERT_TRUE(out.open("/dev/full", {.streamsInPlace = true}, &error)) << error;
  out.write("nowhere\n");
  // /dev/full takes the open, and the buffered bytes fail only at commit's fflush, with ENOSPC.
  // The message uses the path as given.
  EXPECT_FALSE(out.commit(&error));
  EXPECT_EQ(error, "/dev/full: No space left on device");
}

TEST(AppendFile, NeverGluesRecords) {
  struct Case {
    const char* label;
    bool exists;
    std::string before;
    std::vector<std::string> records;
    std::string after;
  } cases[] = {
      {"new file", false, "", {"a;1\n", "b;2"}, "a;1\nb;2\n"},
      {"empty file", true, "", {"a"}, "a\n"},
      {"last line without a line end", true, "h\nx;9", {"a;1\n", "b;2\n"}, "h\nx;9\na;1\nb;2\n"},
      {"carriage returns kept", true, "h\r\n", {"a\r\n"}, "h\r\na\r\n"},
      {"multi-line record", true, "h\n", {"\"a\nb\";1"}, "h\n\"a\nb\";1\n"},
  };
  // In the cases, "b;2" and "a" gain a line feed, while "x;9" is ended once before the first
  // record only. A record ending in "\r\n" already ends with '\n', and a record with an inner '\n'
  // is written whole with one line feed after it.
  for (const auto& c : cases) {
    ScratchDir dir;
    const std::string path = dir.file("bad.txt");
    if (c.exists) writeFile(path, c.before);
    files::AppendFile file;
    std::string error;
    ASSERT_TRUE(file.open(path, 0600, &error)) << c.label << ": " << error;
    EXPECT_EQ(file.wasEmpty(), c.before.empty()) << c.label;
    for (const auto& r : c.records) EXPECT_TRUE(file.append(r, &error)) << c.label << error;
    EXPECT_TRUE(file.close(&error)) << c.label << error;
    EXPECT_EQ(readFile(path), c.after) << c.label;
    if (!c.exists) {
      EXPECT_EQ(permissionsOf(path), newFilePermissions(0600)) << c.label;
    }
  }
}

TEST(AppendFile, OpensOnlyARegularFileOfThisUserNeverThroughALink) {
  ScratchDir dir;
  writeFile(dir.file("mine.txt"), "kept\n");
  symlink("mine.txt", dir.file("link.txt").c_str());
  mkfifo(dir.file("pipe").c_str(), 0666);
  mkdir(dir.file("folder").c_str(), 0755);
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {dir.file("link.txt"), dir.file("link.txt") + ": a symbolic link"},
      {dir.file("pipe"), dir.file("pipe") + ": not a regular file"},
      {dir.file("folder"), dir.file("folder") + ": Is a directory"},
      {dir.file("no/such.txt"), dir.file("no/such.txt") + ": No such file or directory"},
  };
  // The link fails on O_NOFOLLOW (ELOOP), mapped to its own text. A folder fails inside open with
  // EISDIR, so the system's reason shows. The pipe opens without waiting because of O_NONBLOCK,
  // then fstat refuses it.
  for (const auto& c : cases) {
    files::AppendFile file;
    std::string error;
    EXPECT_FALSE(file.open(c.path, 0600, &error)) << c.path;
    EXPECT_EQ(error, c.error);
  }
  EXPECT_EQ(readFile(dir.file("mine.txt")), "kept\n");

  if (geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to make";
  // open succeeds on the other user's file, then the owner check closes it again without writing,
  // as the next check confirms.
  chown(dir.file("mine.txt").c_str(), kOtherUser, kOtherUser);
  files::AppendFile file;
  std::string error;
  EXPECT_FALSE(file.open(dir.file("mine.txt"), 0600, &error));
  EXPECT_EQ(error, dir.file("mine.txt") + ": a file of another user");
  EXPECT_EQ(readFile(dir.file("mine.txt")), "kept\n");
}

}  // namespace
