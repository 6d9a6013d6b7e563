// The inventory on a real PostgreSQL server: a throwaway cluster in a folder of the test's own,
// started by pg_cluster.sh when the first test needs it and stopped when the tests end.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "inventory/address.hpp"
#include "inventory/inventory.hpp"
#include "inventory/postgres_engine.hpp"
#include "inventory/writers_at_once.hpp"
#include "support/temp_folder.hpp"

namespace vosklar {
namespace {

class Postgres : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cluster_ = new testing::TempFolder;
    const std::string command =
        std::string("bash ") + VOSKLAR_PG_CLUSTER + " start " + cluster_->path + " 2>&1";
    FILE* out = ::popen(command.c_str(), "r");
    char line[512];
    while (out && std::fgets(line, sizeof line, out)) said_ += line;
    const int status = out ? ::pclose(out) : -1;
    running_ = status == 0;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) skip_ = said_;
  }
  static void TearDownTestSuite() {
    if (running_) stop();
    delete cluster_;
    cluster_ = nullptr;
  }
  static void stop() {
    const std::string command =
        std::string("bash ") + VOSKLAR_PG_CLUSTER + " stop " + cluster_->path;
    running_ = false;
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << "PostgreSQL tests skipped: " << skip_;
    ASSERT_TRUE(running_) << "the test cluster did not start:\n" << said_;
  }

  // A database of its own for each test, on the cluster's socket.
  static std::string database(const std::string& name) {
    open_postgres_engine(address("postgres"))->run("CREATE DATABASE " + name, {});
    return address(name);
  }
  static std::string address(const std::string& name) {
    return "postgresql://vosklar@/" + name + "?host=" + cluster_->path;
  }

  static testing::TempFolder* cluster_;
  static bool running_;
  static std::string skip_;
  static std::string said_;
};

testing::TempFolder* Postgres::cluster_ = nullptr;
bool Postgres::running_ = false;
std::string Postgres::skip_;
std::string Postgres::said_;

StoredTest a_test(const std::string& label, double ia) {
  StoredTest t;
  t.valve = "EL34";
  t.label = label;
  t.tested_at = "2027-01-04T10:00:00.000+01:00";
  t.bench = "bench 2";
  t.anode_ma = {ia, 0.25};
  t.gm_ma_per_v.value = 11.0;
  t.verdict = "good";
  t.tester_profile = "built-in";
  return t;
}

// The same schema and the same answers as the bench's file: what one bench stores, another
// reads, figures and their absence alike; a database of another program is refused.
TEST_F(Postgres, KeepsTestsAsTheFileDoesAndRefusesAForeignDatabase) {
  const std::string shop = database("shop");
  {
    InventoryOpening first = open_inventory(shop);
    ASSERT_EQ(first.error, "");
    StoredTest t = a_test("Q1", 80.125);
    t.life_percent = 64.5;
    ASSERT_EQ(first.inventory->add(t), "");
    EXPECT_EQ(t.id, 1);
  }
  InventoryOpening other_bench = open_inventory(shop);  // the schema is there: nothing to do
  ASSERT_EQ(other_bench.error, "");
  StoredTest second = a_test("Q1", 79.5);
  ASSERT_EQ(other_bench.inventory->add(second), "");
  const StockReading read = other_bench.inventory->tests("el34");
  ASSERT_EQ(read.error, "");
  ASSERT_EQ(read.tests.size(), 2u);
  EXPECT_EQ(read.tests[0].anode_ma.value, 80.125);
  EXPECT_EQ(read.tests[0].anode_ma.uncertainty, 0.25);
  EXPECT_EQ(read.tests[0].life_percent, 64.5);
  EXPECT_FALSE(read.tests[0].mu.value);
  ASSERT_EQ(stock_of(read.tests, "").size(), 1u);
  EXPECT_EQ(stock_of(read.tests, "")[0].anode_ma.value, 79.5);

  const std::string crm = database("crm");
  open_postgres_engine(crm)->run("CREATE TABLE customers (name TEXT)", {});
  const InventoryOpening refused = open_inventory(crm);
  EXPECT_FALSE(refused.inventory);
  EXPECT_NE(refused.error.find("another program's tables (customers)"), std::string::npos)
      << refused.error;
  EXPECT_EQ(open_postgres_engine(crm)->table_names(), std::vector<std::string>{"customers"});
}

TEST_F(Postgres, BenchesWritingAtOnceLoseNoTest) {
  const std::string shop = database("busy");
  constexpr int benches = 5;
  constexpr int each = 20;
  EXPECT_EQ(
      testing::writers_at_once(
          shop, benches, each,
          [](int b, int i) { return a_test(std::to_string(b) + "-" + std::to_string(i), 80); }),
      std::vector<std::string>{});
  EXPECT_EQ(open_inventory(shop).inventory->tests("").tests.size(), std::size_t{benches} * each);
}

// A password is never said, not even when the server cannot be reached at all.
TEST_F(Postgres, AServerThatCannotBeReachedIsSaidWithoutItsPassword) {
  const std::string where = "postgresql://vosklar:s3cr%65t@/shop?host=" + cluster_->path + "/none";
  const InventoryOpening opening = open_inventory(where);
  EXPECT_FALSE(opening.inventory);
  EXPECT_TRUE(opening.unreachable);
  EXPECT_NE(opening.error.find("postgresql://vosklar:***@/shop"), std::string::npos)
      << opening.error;
  EXPECT_EQ(opening.error.find("s3cr"), std::string::npos) << opening.error;
  // One line, as every error is said: libpq's second line, after a tab, comes after a "; ".
  EXPECT_EQ(opening.error.find_first_of("\t\n"), std::string::npos) << opening.error;
  EXPECT_NE(opening.error.find("; Is the server running"), std::string::npos) << opening.error;
}

// The server goes away in the middle of a batch: the next test is kept in the bench's own
// file, and the operator is told where.
TEST_F(Postgres, ATestIsKeptOnTheBenchWhenTheServerGoesAway) {
  testing::TempFolder bench;
  const std::string local = bench / "inventory.sqlite";
  InventoryOpening shop = open_inventory(database("gone"));
  ASSERT_EQ(shop.error, "");
  StoredTest first = a_test("Q1", 80);
  const Keeping before = keep_test(*shop.inventory, first, local);
  EXPECT_TRUE(before.where_it_belongs) << before.said;

  stop();
  StoredTest second = a_test("Q2", 81);
  const Keeping after = keep_test(*shop.inventory, second, local);
  EXPECT_TRUE(after.stored);
  EXPECT_FALSE(after.where_it_belongs);
  EXPECT_NE(after.said.find("inventory server gone: test kept in " + local), std::string::npos)
      << after.said;
  const StockReading kept = open_inventory(local).inventory->tests("");
  ASSERT_EQ(kept.tests.size(), 1u);
  EXPECT_EQ(kept.tests[0].label, "Q2");
  EXPECT_EQ(kept.tests[0].anode_ma.value, 81);
}

}  // namespace
}  // namespace vosklar
