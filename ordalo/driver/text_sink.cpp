#include "driver/text_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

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
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return false;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* f = fdopen(fd, append ? "a" : "w");
  if (!f) {
    ::close(fd);
    return false;
  }
  stream_ = f;
  owned_ = true;
  failed_ = false;
  decidePolicy(flush);
  return true;
}

void TextSink::attach(std::FILE* stream, Flush flush) {
  close();
  stream_ = stream;
  owned_ = false;
  failed_ = false;
  decidePolicy(flush);
}

void TextSink::decidePolicy(Flush flush) {
  if (flush == Flush::kAuto) {
    // Someone may be reading a pipe or a terminal as lines come; a regular file is read after.
    struct stat st;
    flushEveryLine_ = !(fstat(fileno(stream_), &st) == 0 && S_ISREG(st.st_mode));
  } else {
    flushEveryLine_ = flush == Flush::kEveryLine;
  }
}

void TextSink::close() {
  if (stream_) {
    std::fflush(stream_);
    if (owned_) std::fclose(stream_);
  }
  stream_ = nullptr;
  owned_ = false;
  failed_ = false;
}

void TextSink::write(std::string_view text) {
  if (!stream_ || failed_) return;
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream_);
  if (flushEveryLine_) std::fflush(stream_);
}

void TextSink::writeLine(std::string_view text) {
  writeLine(text, {});
}

void TextSink::writeLine(std::string_view label, std::string_view text) {
  if (!stream_ || failed_) return;
  if (stampTimes_) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
    std::fwrite(stamp, 1, length, stream_);
  }
  if (!label.empty()) std::fwrite(label.data(), 1, label.size(), stream_);
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream_);
  std::fputc('\n', stream_);
  if (flushEveryLine_) std::fflush(stream_);
}

void TextSink::flush() {
  if (stream_) std::fflush(stream_);
}

}  // namespace ordalo
