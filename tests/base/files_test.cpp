#include "base/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/small_disk.hpp"

namespace vosklar {
namespace {

namespace fs = std::filesystem;
using testing::disk_room;
using testing::write_to_small_disk;

struct Files : ::testing::Test {
  std::string dir =
      (fs::temp_directory_path() / ("vosklar-files-" + std::to_string(::getpid()))).string();
  void SetUp() override {
    fs::remove_all(dir);
    fs::create_directories(dir + "/sub");
    std::ofstream(dir + "/a.csv") << "a";
    std::ofstream(dir + "/b.csv") << "a";  // the same text is not the same file
    fs::create_hard_link(dir + "/a.csv", dir + "/hard.csv");
    fs::create_symlink("a.csv", dir + "/soft.csv");
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string contents(const std::string& name) const {
    std::ifstream in(dir + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(Files, OneFileUnderAnyOfItsNamesAndANewFileByItsPlace) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  for (const Case& c : {Case{"a.csv", "a.csv", true}, Case{"a.csv", "hard.csv", true},
                        Case{"a.csv", "soft.csv", true}, Case{"a.csv", "sub/../a.csv", true},
                        Case{"a.csv", "b.csv", false}, Case{"new.csv", "sub/../new.csv", true},
                        Case{"new.csv", "sub/new.csv", false}, Case{"new.csv", "a.csv", false}})
    EXPECT_EQ(same_file(dir + "/" + c.a, dir + "/" + c.b), c.same) << c.a << " and " << c.b;
}

// The new text replaces the file a link names, with that file's permissions; the link stays a
// link and no file is left beside them.
TEST_F(Files, AWholeWriteReplacesTheFileALinkNamesAndKeepsItsPermissions) {
  ::chmod((dir + "/a.csv").c_str(), 0640);
  ASSERT_EQ(write_whole_file(dir + "/soft.csv", "new text\n"), "");
  EXPECT_TRUE(fs::is_symlink(dir + "/soft.csv"));
  EXPECT_EQ(contents("a.csv"), "new text\n");
  EXPECT_EQ(fs::status(dir + "/a.csv").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(contents("hard.csv"), "a") << "a hard link keeps the old file";
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 5);
  EXPECT_EQ(write_whole_file(dir + "/sub", "x"), dir + "/sub: a directory, not a regular file");

  // A link to a file not there yet, through a link to a folder: the file is made where it
  // points.
  fs::create_symlink("sub", dir + "/folder");
  fs::create_symlink("folder/new.svg", dir + "/dangling.svg");
  ASSERT_EQ(path_refusal(dir + "/dangling.svg", FileUse::output), "");
  ASSERT_EQ(write_whole_file(dir + "/dangling.svg", "picture\n"), "");
  EXPECT_TRUE(fs::is_symlink(dir + "/dangling.svg"));
  EXPECT_EQ(contents("sub/new.svg"), "picture\n");
}

int refused_sync(int) {
  errno = EIO;
  return -1;
}

// A line the system took but the disk did not keep is lost like a line not written.
TEST_F(Files, AnAppendedLineTheDiskDoesNotSyncIsCountedAsLost) {
  AppendedFile file;
  ASSERT_EQ(open_appended(file, dir + "/b.csv"), "");
  EXPECT_TRUE(file.mid_line);
  EXPECT_TRUE(append_line(file, "one", true));
  file.sync = refused_sync;
  EXPECT_FALSE(append_line(file, "two", true));
  EXPECT_EQ(file.lost, 1);
  EXPECT_EQ(file.last_error, EIO);
  EXPECT_EQ(contents("b.csv"), "a\none\ntwo\n");
}

// A full disk that takes part of a line has the file cut back to where the line began: a line
// cut by hand before stays as it was and the next whole line still starts on a line of its own.
TEST_F(Files, ALineTheDiskCutsShortIsTakenBackToWhereItBegan) {
  AppendedFile file;
  ASSERT_EQ(open_appended(file, dir + "/b.csv"), "");
  file.write = write_to_small_disk;
  for (const std::size_t taken : {1u, 4u}) {  // the line break before it, part of the line
    disk_room = taken;
    EXPECT_FALSE(append_line(file, "two", true)) << taken;
    EXPECT_EQ(file.last_error, ENOSPC);
    EXPECT_EQ(contents("b.csv"), "a") << taken;
    EXPECT_TRUE(file.mid_line);
  }
  disk_room = 100;
  EXPECT_TRUE(append_line(file, "three", false));
  EXPECT_EQ(contents("b.csv"), "a\nthree\n");
  EXPECT_EQ(file.lost, 2);
}

// What the disk was asked, in order, by the calls a whole write or an appended file makes.
std::vector<std::string> asked;
std::string kind_of(int fd) {
  struct stat about {};
  return ::fstat(fd, &about) == 0 && S_ISDIR(about.st_mode) ? "folder" : "file";
}
ssize_t noted_write(int fd, const void* bytes, std::size_t count) {
  asked.push_back("write " + kind_of(fd));
  return ::write(fd, bytes, count);
}
int noted_sync(int fd) {
  asked.push_back("sync " + kind_of(fd));
  return ::fsync(fd);
}
int noted_rename(const char* from, const char* to) {
  asked.push_back("rename");
  return std::rename(from, to);
}
int refused_folder_sync(int fd) {
  if (kind_of(fd) == "file") return noted_sync(fd);
  asked.push_back("sync folder refused");
  errno = EIO;
  return -1;
}

// A new picture is on the disk before its name is, and its name before the write is done: the
// file synced, then renamed over the old one, then the folder synced; a folder the disk will
// not sync is said, since the new name may yet be lost.
TEST_F(Files, AWholeWriteSyncsTheFileThenRenamesThenSyncsTheFolder) {
  asked.clear();
  ASSERT_EQ(write_whole_file(dir + "/a.csv", "new text\n", {noted_write, noted_sync, noted_rename}),
            "");
  EXPECT_EQ(asked, (std::vector<std::string>{"write file", "sync file", "rename", "sync folder"}));
  EXPECT_EQ(contents("a.csv"), "new text\n");

  asked.clear();
  EXPECT_EQ(
      write_whole_file(dir + "/a.csv", "later\n", {noted_write, refused_folder_sync, noted_rename}),
      dir + "/a.csv: Input/output error");
  EXPECT_EQ(asked,
            (std::vector<std::string>{"write file", "sync file", "rename", "sync folder refused"}));
}

// Each line appended with a sync is synced on its own, right after it is written: a power cut
// loses at most the record in flight.
TEST_F(Files, EachAppendedLineIsSyncedOnceRightAfterItIsWritten) {
  AppendedFile file;
  ASSERT_EQ(open_appended(file, dir + "/new.csv"), "");
  file.write = noted_write;
  file.sync = noted_sync;
  asked.clear();
  for (const char* line : {"one", "two", "three"}) ASSERT_TRUE(append_line(file, line, true));
  EXPECT_EQ(asked, (std::vector<std::string>{"write file", "sync file", "write file", "sync file",
                                             "write file", "sync file"}));
  EXPECT_EQ(contents("new.csv"), "one\ntwo\nthree\n");
}

}  // namespace
}  // namespace vosklar
