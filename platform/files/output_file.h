// The output files of both programs, written one way.
//  - OutputFile: a new file beside its target, flushed, synced and renamed over the target when
//    committed, so that a failed or interrupted run leaves what stood there as it was; a stream
//    the caller accepts (a pipe, a terminal, standard output) is written in place instead.
//  - AppendFile: records added to a regular file of this user, never through a symbolic link,
//    each in one write, never glued to a last line that the file left without a line end.
// Each owns its descriptor. Errors are texts "PATH: reason" with the system's own reason.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace files {

struct ReplaceOptions {
  // A pipe, a character device (a terminal, /dev/null) or a descriptor of the process named as
  // /dev/stdout, /dev/stderr, /dev/fd/N or /proc/self/fd/N is written in place (a pipe waits for
  // its reader). Otherwise anything at the target but a regular file is refused.
  bool streamsInPlace = false;
  // A symbolic link of this user, or of the owner of the folder it stands in, names the file to
  // replace; a link planted by anyone else is refused. Off: any link at the target is refused.
  bool followLinks = true;
};

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // an uncommitted new file is dropped

  // Makes the new file (or opens the stream). False with the reason when the target is refused
  // or nothing can be written there; the target is not touched. A replaced file's permissions
  // (and, where the process may, its owner) pass to the new file; a new one gets 0666 less the
  // umask.
  bool open(const std::string& path, const ReplaceOptions& options, std::string* error);
  bool isOpen() const { return file_ != nullptr; }
  // Where the caller writes; owned by this object.
  std::FILE* stream() const { return file_; }
  // Writes to the stream; false once a write failed (the commit then fails with its reason).
  bool write(std::string_view bytes);
  bool inPlace() const { return inPlace_; }
  // A name that opens the new file itself, for writers that want a file name.
  std::string writePath() const;
  // The file the commit replaces: the target with its links followed.
  const std::string& resolvedTarget() const { return target_; }
  // Flushes and syncs the new file and renames it over the target (a stream written in place is
  // flushed). The file is closed either way; false with the reason, the target as it was.
  bool commit(std::string* error);
  // Drops the new file (a stream is closed); the target stays as it was.
  void discard();

 private:
  bool openInPlace(int fd, std::string* error);
  bool nameFile(std::string* error);

  std::FILE* file_ = nullptr;
  // The stream's buffer for a new file (glibc takes a size only with a buffer of the caller's).
  std::unique_ptr<char[]> buffer_;
  std::string path_;      // as given, for messages
  std::string target_;    // with links followed
  std::string tempPath_;  // empty while the new file has no name
  bool inPlace_ = false;
  int writeErrno_ = 0;  // of the first failed write
};

class AppendFile {
 public:
  AppendFile() = default;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  // Opens `path` for appending, creating it with `mode` less the umask when it is missing.
  // Refused: a symbolic link, anything but a regular file (a pipe is not waited on), a file of
  // another user.
  bool open(const std::string& path, mode_t mode, std::string* error);
  bool isOpen() const { return fd_ >= 0; }
  // The file held nothing when it was opened.
  bool wasEmpty() const { return wasEmpty_; }
  // Writes `record` in one piece, with a line feed after it unless it ends with one. Before the
  // first record, a last line that the file left without a line end is ended.
  bool append(std::string_view record, std::string* error);
  // Syncs and closes; false with the reason.
  bool close(std::string* error);

 private:
  int fd_ = -1;
  std::string path_;
  bool wasEmpty_ = false;
  bool lastLineChecked_ = false;
};

// Whether an OutputFile could be opened at `path` with `options`, without creating anything.
bool checkReplaceable(const std::string& path, const ReplaceOptions& options, std::string* error);

// `path` with the symbolic links at its end followed (a missing final file is allowed), under
// the ownership rule of ReplaceOptions::followLinks. False with the reason for a link of another
// user, a loop of links or an unreadable link.
bool followOwnLinks(const std::string& path, std::string* resolved, std::string* error);

// The temporary directory of the process: TMPDIR, else /tmp.
std::string temporaryDirectory();

// mkstemp on a template kept in a string, which then holds the created file's path; the
// descriptor, or -1 with errno set.
int makeTemp(std::string& pathTemplate);

// "PATH: reason" for the current errno.
std::string systemError(const std::string& path);

}  // namespace files
