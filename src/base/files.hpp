#pragma once
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace vosklar {

// The three ways the program touches a file a user names, and the one set of rules for each:
// every option that takes a path refuses the same things with the same words.
//
// - An input (a log to draw or compare, a valve file) is read whole: it must be a regular
//   file, since a FIFO would hold the program up for ever and a device such as /dev/zero
//   never ends, and no larger than `input_size_limit`.
// - An appended file (the log, the line trace) takes one record at a time and never loses what
//   it held: a regular file, or none yet.
// - A whole-written output (a picture) is written beside itself and put in place only once it
//   is all on the disk, so that a full disk or a power cut leaves the old file, never half of
//   a new one: a regular file, or none yet, in a folder that takes a new file.
enum class FileUse { input, appended, output };

// Far more than any file the program writes: a sweep of 2000 points logs about 400 kB, and a
// year of daily sweeps in one log stays below 200 MB.
inline constexpr std::size_t megabyte = std::size_t{1024} * 1024;
inline constexpr std::size_t input_size_limit = 256 * megabyte;

// What is wrong with `path` for that use, "PATH: why", for the operator; empty when it will do.
// An output's folder is tried with a file made and removed again, so that a sweep learns that
// its picture cannot be written before it starts, not after it ran.
std::string path_refusal(const std::string& path, FileUse use);

// The two paths name one file: the same device and inode, or, for a file not made yet, the same
// place once the folders and links on the way are resolved.
bool same_file(const std::string& a, const std::string& b);

// An input read whole, or why not. `missing` tells an absent file (which some inputs may be)
// from one that is there and refused.
struct InputText {
  std::string text;
  std::string error;  // "PATH: why", empty when read
  bool missing = false;
};
InputText read_input(const std::string& path, std::size_t limit = input_size_limit);

// A file records are appended to, one line at a time, each handed to the system in one write
// and (when asked) synced to the disk before the next, so that a fault, a signal or a power cut
// loses at most the record in flight. A line the system does not take whole is counted as lost,
// the file cut back to where the line began, and the next one still tried.
struct AppendedFile {
  AppendedFile() = default;
  ~AppendedFile();
  AppendedFile(const AppendedFile&) = delete;
  AppendedFile& operator=(const AppendedFile&) = delete;

  bool is_open() const { return fd >= 0; }

  int fd = -1;
  std::string path;
  bool mid_line = false;  // the file does not end with a line break (a line cut short)
  int lost = 0;           // lines not written whole, or not synced
  int last_error = 0;     // errno of the last line lost
  // The system's write and sync; a test puts a failing disk in their place.
  ssize_t (*write)(int fd, const void* bytes, std::size_t count) = ::write;
  int (*sync)(int fd) = ::fdatasync;
};

// Opens `path` for appending, never truncating, made when it is not there; readable too where
// the file allows it, for what is there already (a log's header). Returns "PATH: why", empty
// when open.
std::string open_appended(AppendedFile& file, const std::string& path);
// The first line of what an appended file holds already (a log's header, a trace's first
// line), read up to a little more than any header is long; empty for a new file.
std::string first_line(const AppendedFile& file);
// Appends `line` and its line break, first a line break of its own when the file ends in a cut
// line; with `sync_now`, syncs it to the disk too. False, with errno and `lost` telling, when
// the line did not reach the system whole (what part of it did is cut off again) or the disk,
// with `sync_now`.
bool append_line(AppendedFile& file, std::string_view line, bool sync_now);
// Syncs what was appended; false, with the loss counted, when the disk refused it.
bool sync_appended(AppendedFile& file);
void close_appended(AppendedFile& file);

// The system's calls that make the new file last, in the order they must come: its bytes
// written, the file synced, the rename, the folder synced. A test puts its own in their place
// to see each made, and when.
struct WholeWriteCalls {
  ssize_t (*write)(int fd, const void* bytes, std::size_t count) = ::write;
  int (*sync)(int fd) = ::fsync;  // the new file's bytes, then the folder's new name
  int (*rename)(const char* from, const char* to) = std::rename;
};

// Writes `text` as the whole of `path`: into a new file in the same folder, synced, then renamed
// over the old one and the folder synced, so that the file is always the old one or the whole
// new one. A link is followed: the file it names is replaced (or made, when it is not there
// yet), the link stays. Returns "PATH: why", empty when written.
std::string write_whole_file(const std::string& path, std::string_view text,
                             const WholeWriteCalls& calls = {});

}  // namespace vosklar
