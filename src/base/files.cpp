#include "base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace vosklar {

namespace {

std::string failed(const std::string& path, int error) {
  return path + ": " + std::strerror(error);
}

// "PATH: a FIFO, not a regular file": what the thing is, since "not a regular file" alone leaves
// the operator guessing what was named.
std::string not_regular(const std::string& path, mode_t mode) {
  const char* kind = S_ISDIR(mode)                    ? "a directory"
                     : S_ISFIFO(mode)                 ? "a FIFO"
                     : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                     : S_ISSOCK(mode)                 ? "a socket"
                                                      : "not a file";
  return path + ": " + kind + ", not a regular file";
}

// Refuses what is there and is not a regular file; a path with nothing there yet is good.
std::string kind_refusal(const std::string& path) {
  struct stat about {};
  if (::stat(path.c_str(), &about) != 0)
    return errno == ENOENT ? std::string() : failed(path, errno);
  return S_ISREG(about.st_mode) ? std::string() : not_regular(path, about.st_mode);
}

std::string megabytes(std::size_t bytes) {
  return std::to_string((bytes + megabyte - 1) / megabyte) + " MB";
}

std::string too_large(const std::string& path, std::size_t limit) {
  return path + ": larger than the " + megabytes(limit) + " a file read by this program may be";
}

// The input opened without waiting (a FIFO put there must not hold the program up) and checked.
int open_input(const std::string& path, std::size_t limit, std::string& error, bool& missing) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    missing = errno == ENOENT;
    error = failed(path, errno);
    return -1;
  }
  struct stat about {};
  if (::fstat(fd, &about) != 0) {
    error = failed(path, errno);
  } else if (!S_ISREG(about.st_mode)) {
    error = not_regular(path, about.st_mode);
  } else if (static_cast<std::size_t>(about.st_size) > limit) {
    error = too_large(path, limit);
  } else {
    return fd;
  }
  ::close(fd);
  return -1;
}

// The file a whole write replaces: the one a link names, so that the link stays a link, also
// when that file is not there yet (a link made ahead for the pictures to come).
std::string followed(const std::string& path) {
  std::filesystem::path at = path;
  // As many links on the way as the system follows itself.
  for (int links = 0; links < 40; ++links) {
    struct stat about {};
    if (::lstat(at.c_str(), &about) != 0 || !S_ISLNK(about.st_mode)) break;
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(at, error);
    if (error) break;
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
  return at.string();
}

std::string folder_of(const std::string& path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  return folder.empty() ? "." : folder.string();
}

// A new file beside `target`, hidden and named after it, so that a left-over one (the machine
// went down mid-write) says what it was. Returns its descriptor, or -1 with errno telling why.
int make_beside(const std::string& target, std::string& temp) {
  temp = (std::filesystem::path(folder_of(target)) /
          ("." + std::filesystem::path(target).filename().string() + ".XXXXXX"))
             .string();
  return ::mkostemp(temp.data(), O_CLOEXEC);
}

// Hands all of `bytes` to the system; false, with errno set, when it did not take them all. A
// disk that fills up takes the first part and refuses the rest; `cut` is told whether what it
// took ends in the middle of a line.
bool write_all(ssize_t (*write)(int, const void*, std::size_t), int fd, std::string_view bytes,
               bool* cut = nullptr) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    if (cut) *cut = bytes[static_cast<std::size_t>(n) - 1] != '\n';
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The permissions a new file gets from the process's umask, as an ordinary open would give it.
mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// A rename is on the disk only when the folder that holds the name is.
bool sync_folder(const std::string& folder, int (*sync)(int)) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = sync(fd) == 0;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return synced;
}

}  // namespace

std::string path_refusal(const std::string& path, FileUse use) {
  switch (use) {
    case FileUse::input: {
      std::string error;
      bool missing = false;
      const int fd = open_input(path, input_size_limit, error, missing);
      if (fd >= 0) ::close(fd);
      return error;
    }
    case FileUse::appended:
      return kind_refusal(path);
    case FileUse::output:
      break;
  }
  if (std::string refusal = kind_refusal(path); !refusal.empty()) return refusal;
  std::string temp;
  const int fd = make_beside(followed(path), temp);
  if (fd < 0) return failed(path, errno);
  ::close(fd);
  ::unlink(temp.c_str());
  return {};
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat about_a {};
  struct stat about_b {};
  const bool a_there = ::stat(a.c_str(), &about_a) == 0;
  const bool b_there = ::stat(b.c_str(), &about_b) == 0;
  if (a_there && b_there)
    return about_a.st_dev == about_b.st_dev && about_a.st_ino == about_b.st_ino;
  if (a_there != b_there) return false;
  std::error_code error;
  const std::filesystem::path place_a = std::filesystem::weakly_canonical(a, error);
  if (error) return a == b;
  const std::filesystem::path place_b = std::filesystem::weakly_canonical(b, error);
  return error ? a == b : place_a == place_b;
}

InputText read_input(const std::string& path, std::size_t limit) {
  InputText input;
  const int fd = open_input(path, limit, input.error, input.missing);
  if (fd < 0) return input;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      input.error = failed(path, errno);
      break;
    }
    if (n == 0) break;
    // A file that grows while it is read is held to the same limit.
    if (input.text.size() + static_cast<std::size_t>(n) > limit) {
      input.error = too_large(path, limit);
      break;
    }
    input.text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!input.error.empty()) input.text.clear();
  return input;
}

AppendedFile::~AppendedFile() { close_appended(*this); }

void close_appended(AppendedFile& file) {
  if (file.fd >= 0) ::close(file.fd);
  file.fd = -1;
}

std::string open_appended(AppendedFile& file, const std::string& path) {
  close_appended(file);
  file.path = path;
  file.mid_line = false;
  // Looked at before the open: opening a device can already act on it (a serial port raises
  // its modem lines), and a FIFO would wait for a reader.
  if (std::string refusal = kind_refusal(path); !refusal.empty()) return refusal;
  constexpr int flags = O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC;
  file.fd = ::open(path.c_str(), O_RDWR | flags, 0666);
  if (file.fd < 0 && errno == EACCES) file.fd = ::open(path.c_str(), O_WRONLY | flags, 0666);
  if (file.fd < 0) return failed(path, errno);
  struct stat about {};
  std::string refusal;
  if (::fstat(file.fd, &about) != 0) refusal = failed(path, errno);
  // Put there since the look above.
  else if (!S_ISREG(about.st_mode))
    refusal = not_regular(path, about.st_mode);
  if (!refusal.empty()) {
    close_appended(file);
    return refusal;
  }
  char last = '\n';
  file.mid_line =
      about.st_size > 0 && ::pread(file.fd, &last, 1, about.st_size - 1) == 1 && last != '\n';
  return {};
}

std::string first_line(const AppendedFile& file) {
  char text[1024];
  const ssize_t n = ::pread(file.fd, text, sizeof text, 0);
  if (n <= 0) return {};
  const std::string_view start(text, static_cast<std::size_t>(n));
  return std::string(start.substr(0, start.find('\n')));
}

bool append_line(AppendedFile& file, std::string_view line, bool sync_now) {
  if (file.fd < 0) return false;
  std::string bytes;
  bytes.reserve(line.size() + 2);
  if (file.mid_line) bytes += '\n';
  bytes += line;
  bytes += '\n';
  // Where the record begins: a disk that fills up mid-record has the file cut back to here, so
  // that the file holds whole records only and the next one starts where this one would have.
  const off_t start = ::lseek(file.fd, 0, SEEK_END);
  const bool was_mid_line = file.mid_line;
  if (write_all(file.write, file.fd, bytes, &file.mid_line)) {
    if (!sync_now || file.sync(file.fd) == 0) return true;
  } else if (start >= 0) {
    const int error = errno;
    if (::ftruncate(file.fd, start) == 0) file.mid_line = was_mid_line;
    errno = error;
  }
  file.last_error = errno;
  ++file.lost;
  return false;
}

bool sync_appended(AppendedFile& file) {
  if (file.fd < 0 || file.sync(file.fd) == 0) return true;
  file.last_error = errno;
  ++file.lost;
  return false;
}

std::string write_whole_file(const std::string& path, std::string_view text,
                             const WholeWriteCalls& calls) {
  if (std::string refusal = kind_refusal(path); !refusal.empty()) return refusal;
  const std::string target = followed(path);
  struct stat old {};
  const mode_t mode = ::stat(target.c_str(), &old) == 0 ? old.st_mode & 07777 : new_file_mode();
  std::string temp;
  int fd = make_beside(target, temp);
  if (fd < 0) return failed(path, errno);
  const bool written =
      write_all(calls.write, fd, text) && ::fchmod(fd, mode) == 0 && calls.sync(fd) == 0;
  int error = errno;
  const bool closed = ::close(fd) == 0;
  if (written && !closed) error = errno;
  if (written && closed && calls.rename(temp.c_str(), target.c_str()) == 0) {
    if (!sync_folder(folder_of(target), calls.sync)) return failed(path, errno);
    return {};
  }
  if (written && closed) error = errno;
  ::unlink(temp.c_str());
  return failed(path, error);
}

}  // namespace vosklar
