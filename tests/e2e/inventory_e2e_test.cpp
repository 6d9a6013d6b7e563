// The inventory around the real program: tests kept as they are made, the stock listed and
// matched from it, and an inventory that is not this program's refused before the tester hears
// a byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.hpp"

namespace vosklar::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct InventoryRun : ::testing::Test {
  std::string dir = (fs::temp_directory_path() /
                     ("vosklar-inventory-e2e-" + std::to_string(::getpid()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                        .string();
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  // The bench's own inventory lies under XDG_DATA_HOME, here in the test's folder.
  std::vector<std::string> data_home() const { return {"XDG_DATA_HOME=" + dir + "/data"}; }
  Headless test_valve(const std::string& label, const std::vector<std::string>& more = {}) {
    // One reading a point: the simulated valve does not scatter here.
    std::vector<std::string> args{"--simulate", "--test",  "--valve", "EL84",       "--warm-up",
                                  "0",          "--label", label,     "--readings", "1"};
    args.insert(args.end(), more.begin(), more.end());
    return run_headless(args, dir, data_home());
  }
};

TEST_F(InventoryRun, EveryTestIsKeptAndTheStockListedAndMatched) {
  const std::string own = path("data/vosklar/inventory.sqlite");
  const Headless first = test_valve("A1", {"--log", path("a1.csv")});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("test 1 stored in " + own + "\n"), std::string::npos) << first.out;
  ASSERT_EQ(test_valve("A2").status, 0);
  // A valve of another type is matched with none of these.
  ASSERT_EQ(run_headless({"--simulate", "--test", "--valve", "ECC83", "--warm-up", "0", "--label",
                          "T1", "--readings", "1"},
                         dir, data_home())
                .status,
            0);

  const Headless stock = run_headless({"--stock", "--valve", "el84"}, dir, data_home());
  ASSERT_EQ(stock.status, 0) << stock.err;
  EXPECT_EQ(stock.out.rfind("label          valve    tested     bench", 0), 0u) << stock.out;
  EXPECT_NE(stock.out.find("\nA1             EL84     "), std::string::npos) << stock.out;
  EXPECT_NE(stock.out.find(" good\n"), std::string::npos) << stock.out;
  EXPECT_NE(stock.out.find("\n2 valves\n"), std::string::npos) << stock.out;

  const Headless csv = run_headless({"--stock", "--csv"}, dir, data_home());
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_NE(csv.out.find("," + path("a1.csv") + ",built-in\n"), std::string::npos) << csv.out;

  const Headless matched = run_headless({"--match"}, dir, data_home());
  ASSERT_EQ(matched.status, 0) << matched.err;
  EXPECT_EQ(matched.out.rfind("ECC83:\nno valves match", 0), 0u) << matched.out;
  EXPECT_NE(matched.out.find("\nEL84:\npair 1: A"), std::string::npos) << matched.out;
}

// Nothing goes to the tester, and the file stays as it was: the line trace holds no byte sent.
TEST_F(InventoryRun, AFileThatIsNoInventoryIsRefusedBeforeTheTesterHearsAnything) {
  const std::string notes = path("notes.sqlite");
  std::ofstream(notes) << "the valves on the shelf: EL84 x4\n";
  const Headless refused = test_valve("A1", {"--inventory", notes, "--trace", path("line.txt")});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err,
            "vosklar: the inventory " + notes + ": file is not a database; left as it is\n");
  EXPECT_EQ(contents(notes), "the valves on the shelf: EL84 x4\n");
  EXPECT_EQ(contents(path("line.txt")).find(" tx "), std::string::npos);
  EXPECT_FALSE(fs::exists(path("data")));
}

// A shop's server that cannot be reached is said, its password never.
TEST_F(InventoryRun, AServerThatIsNotThereIsSaidWithoutItsPassword) {
  const std::string shop = "postgresql://bench:s3cret@/shop?host=" + path("no-server");
  const Headless refused = test_valve("A1", {"--inventory", shop});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("vosklar: the inventory postgresql://bench:***@/shop?host="),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.err.find("s3cret"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.out, "");
}

// On the console: the next label asked for on the status line after each verdict, typed, the
// next valve tested; Esc ends the batch, F11 the program, each valve then said under its label.
TEST_F(InventoryRun, ABatchOnTheConsoleAsksForEachLabel) {
  TermSession session({vosklar_binary(), "--simulate", "--valve", "EL84", "--test", "--batch",
                       "--label", "A1", "--warm-up", "0", "--readings", "1", "--inventory",
                       path("shop.sqlite")});
  const int last = session.rows();
  const auto status_says = [&](const std::string& words) {
    return session.wait_until([&] { return session.row(last).find(words) != std::string::npos; },
                              60s);
  };
  ASSERT_TRUE(status_says("A1 good; next valve's label (Enter tests it, Esc ends):"))
      << session.screen_dump();
  session.send("A2\r");
  ASSERT_TRUE(status_says("A2 good; next valve's label")) << session.screen_dump();
  session.send_key("Esc");
  ASSERT_TRUE(status_says("batch ended")) << session.screen_dump();
  session.send_key("F11");
  EXPECT_EQ(session.wait_exit(10s), 0);

  const Headless stock = run_headless({"--stock", "--inventory", path("shop.sqlite")}, dir);
  EXPECT_NE(stock.out.find("\nA1 "), std::string::npos) << stock.out;
  EXPECT_NE(stock.out.find("\nA2 "), std::string::npos) << stock.out;
  EXPECT_NE(stock.out.find("\n2 valves\n"), std::string::npos) << stock.out;
}

}  // namespace
}  // namespace vosklar::e2e
