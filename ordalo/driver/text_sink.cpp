/*
 * Writes text to a FILE* that the sink either opens itself or borrows, and decides whether to
 * flush after each write. Both open and attach close any previous stream first, then set the flush
 * policy from the stream's kind. close flushes, closes only owned streams and clears the recorded
 * error. write and writeLine do nothing on a closed or failed sink, and the first failing write or
 * flush keeps its errno for writeErrorText.
 */
#include "driver/text_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

namespace ordalo {

TextSink::~TextSink() {
  close();
}

bool TextSink::open(const std::string& path, bool append, Flush flush) {
  close();
  // Without blocking: a pipe of that name left by someone else must not hang the run.
  const int flags =
      O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return false;
  struct stat st;
  // A pipe, device or folder is closed unwritten, and errno becomes EINVAL so the caller has a
  // reason to report.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return false;
  }
  // Once the target is known to be a regular file, ordinary blocking writes are restored.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* f = fdopen(fd, append ? "a" : "w");
  if (!f) {
    ::close(fd);
    return false;
  }
  stream_ = f;
  owned_ = true;
  failed_ = false;
  name_ = path;
  decidePolicy(flush);
  return true;
}

void TextSink::attach(std::FILE* stream, Flush flush, std::string name) {
  close();
  stream_ = stream;
  owned_ = false;
  failed_ = false;
  name_ = std::move(name);
  decidePolicy(flush);
}

void TextSink::decidePolicy(Flush flush) {
  if (flush == Flush::kAuto) {
    // Someone may be reading a pipe or a terminal as lines come; a regular file is read after.
    struct stat st;
    // An fstat failure counts as not a regular file, so the sink flushes every line.
    flushEveryLine_ = !(fstat(fileno(stream_), &st) == 0 && S_ISREG(st.st_mode));
  } else {
    flushEveryLine_ = flush == Flush::kEveryLine;
  }
}

void TextSink::close() {
  if (stream_) {
    std::fflush(stream_);
    // A borrowed stream is flushed but left open for its owner.
    if (owned_) std::fclose(stream_);
  }
  stream_ = nullptr;
  owned_ = false;
  failed_ = false;
  writeError_ = 0;
}

void TextSink::noteFailure() {
  // A short fwrite may leave errno at 0, so EIO stands in for it.
  if (writeError_ == 0) writeError_ = errno != 0 ? errno : EIO;
}

std::string TextSink::writeErrorText() const {
  return name_ + ": " + std::strerror(writeError_);
}

void TextSink::write(std::string_view text) {
  if (!stream_ || failed_) return;
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stream_) != text.size()) {
    noteFailure();
  }
  if (flushEveryLine_ && std::fflush(stream_) != 0) noteFailure();
}

void TextSink::writeLine(std::string_view text) {
  writeLine(text, {});
}

void TextSink::writeLine(std::string_view label, std::string_view text) {
  if (!stream_ || failed_) return;
  bool written = true;
  if (stampTimes_) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
    written = std::fwrite(stamp, 1, length, stream_) == length;
  }
  // Short-circuiting stops after the first failed piece, so nothing more of that line is
  // attempted.
  written = written &&
            (label.empty() || std::fwrite(label.data(), 1, label.size(), stream_) == label.size()) &&
            (text.empty() || std::fwrite(text.data(), 1, text.size(), stream_) == text.size()) &&
            std::fputc('\n', stream_) != EOF;
  if (!written) noteFailure();
  if (flushEveryLine_ && std::fflush(stream_) != 0) noteFailure();
}

void TextSink::flush() {
  if (stream_ && std::fflush(stream_) != 0) noteFailure();
}

}  // namespace ordalo
