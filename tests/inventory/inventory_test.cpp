#include "inventory/inventory.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <vector>

#include "base/text.hpp"
#include "inventory/address.hpp"
#include "inventory/writers_at_once.hpp"
#include "support/temp_folder.hpp"

namespace vosklar {
namespace {

using testing::TempFolder;

StoredTest a_test(std::string valve, std::string label, std::string verdict, double ia = 1.2) {
  StoredTest t;
  t.valve = std::move(valve);
  t.label = std::move(label);
  t.tested_at = "2027-01-04T10:00:00.000+01:00";
  t.bench = "bench 1";
  t.anode_ma.value = ia;
  t.gm_ma_per_v = {1.6, 0.05};
  t.mu.value = 98.5;
  t.verdict = std::move(verdict);
  t.tester_profile = "built-in";
  return t;
}

std::unique_ptr<Inventory> opened(const std::string& where) {
  InventoryOpening opening = open_inventory(where);
  EXPECT_EQ(opening.error, "");
  return std::move(opening.inventory);
}

// Runs statements on a file with SQLite itself, as another program (or an older vosklar) would.
void sqlite_does(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int status = sqlite3_exec(db, sql, nullptr, nullptr, &error);
  const std::string why = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(status, SQLITE_OK) << why;
}

TEST(Inventory, KeepsEveryFieldAndItsAbsenceAcrossAReopen) {
  TempFolder dir;
  // The folders on the way to a bench's first inventory are made.
  const std::string file = dir / "share/vosklar/inventory.sqlite";
  StoredTest kept = a_test("EL84", "A, 17 \"left\"", "weak");
  kept.screen_ma = {5.25, 0.125};
  kept.life_percent = 71.5;
  kept.log_path = "/logs/run,1.csv";
  {
    auto inventory = opened(file);
    ASSERT_TRUE(inventory);
    EXPECT_EQ(inventory->add(kept), "");
    EXPECT_EQ(kept.id, 1);
  }
  const StockReading read = opened(file)->tests("el84");
  ASSERT_EQ(read.error, "");
  ASSERT_EQ(read.tests.size(), 1u);
  const StoredTest& back = read.tests[0];
  EXPECT_EQ(back.label, kept.label);
  EXPECT_EQ(back.tested_at, kept.tested_at);
  EXPECT_EQ(back.anode_ma.value, 1.2);
  EXPECT_FALSE(back.anode_ma.uncertainty);
  EXPECT_EQ(back.screen_ma.uncertainty, 0.125);
  EXPECT_EQ(back.gm_ma_per_v.value, 1.6);
  EXPECT_FALSE(back.rp_kohm.value);
  EXPECT_EQ(back.life_percent, 71.5);
  EXPECT_EQ(back.verdict, "weak");
  // The CSV quotes what a spreadsheet would split, and leaves an absent figure empty.
  const std::string csv = format_stock_csv(read.tests);
  EXPECT_NE(csv.find(",\"A, 17 \"\"left\"\"\","), std::string::npos) << csv;
  EXPECT_NE(csv.find(",1.2,,5.25,0.125,1.6,0.05,,,98.5,,71.5,weak,\"/logs/run,1.csv\",built-in\n"),
            std::string::npos)
      << csv;
}

TEST(Inventory, StockIsEachValveByItsLatestTest) {
  TempFolder dir;
  auto inventory = opened(dir / "i.sqlite");
  for (StoredTest t :
       {a_test("EL84", "A1", "good"), a_test("EL84", "A2", "good"), a_test("EL84", "A1", "bad"),
        a_test("ECC83", "A1", "good"), a_test("EL84", "", "weak"), a_test("EL84", "", "weak")})
    ASSERT_EQ(inventory->add(t), "");
  const std::vector<StoredTest> all = inventory->tests("").tests;
  struct Case {
    std::string verdict;
    std::vector<std::pair<std::string, std::string>> valves;  // valve and label, in order
  };
  for (const Case& c : std::vector<Case>{
           {"", {{"ECC83", "A1"}, {"EL84", ""}, {"EL84", ""}, {"EL84", "A1"}, {"EL84", "A2"}}},
           // A1 of the EL84s was good once; it is bad now, and only that counts.
           {"good", {{"ECC83", "A1"}, {"EL84", "A2"}}},
           {"bad", {{"EL84", "A1"}}},
           {"none", {}}}) {
    std::vector<std::pair<std::string, std::string>> found;
    for (const StoredTest& t : stock_of(all, c.verdict)) found.emplace_back(t.valve, t.label);
    EXPECT_EQ(found, c.valves) << "--verdict " << c.verdict;
  }
  // The table fits a terminal of 80 columns however long the label, and names an unlabelled
  // valve by its number.
  StoredTest long_one = a_test("EL84", std::string(40, 'x'), "good");
  long_one.bench = "the bench by the window";
  const std::string table = format_stock_table({long_one, a_test("EL84", "", "")});
  for (std::size_t start = 0, end; (end = table.find('\n', start)) != std::string::npos;
       start = end + 1)
    EXPECT_LE(end - start, 79u) << table;
  EXPECT_NE(table.find("xxxxxxxxxxxxx~ EL84"), std::string::npos) << table;
  EXPECT_NE(table.find("\n#0 "), std::string::npos) << table;
  // A label in UTF-8 takes the columns it shows in, cut between its characters: the valve's
  // column stands where the header's does.
  for (const std::string label : {"Röhre 3", "ÄÖÜ-ßßßßßßßßßßßß"}) {
    const std::string with_umlauts = format_stock_table({a_test("EL84", label, "good")});
    const std::string row = with_umlauts.substr(with_umlauts.find('\n') + 1);
    EXPECT_EQ(columns_of(row.substr(0, row.find("EL84"))), 15u) << with_umlauts;
    EXPECT_EQ(as_utf8(row), row) << with_umlauts;
  }
}

// What is not this program's inventory is refused when opened, byte for byte as it was.
TEST(Inventory, RefusesWhatIsNotItsOwnAndLeavesItAsItWas) {
  TempFolder dir;
  const std::string damaged = dir / "damaged.sqlite";
  {
    auto inventory = opened(damaged);
    for (int i = 0; i < 200; ++i) {
      StoredTest t = a_test("EL84", "A" + std::to_string(i), "good");
      ASSERT_EQ(inventory->add(t), "");
    }
  }
  std::string bytes = testing::file_bytes(damaged);
  ASSERT_GT(bytes.size(), 5 * 4096u);
  // A page of the table written over, as a failing disk leaves it.
  constexpr std::size_t page = 4096;
  for (std::size_t i = 2 * page; i < 3 * page; ++i) bytes[i] = static_cast<char>(i * 7);
  testing::write_bytes(damaged, bytes);

  const std::string text = dir / "notes.txt";
  testing::write_bytes(text, "this is a shopping list, not a database\n");
  const std::string foreign = dir / "foreign.sqlite";
  sqlite_does(foreign, "CREATE TABLE customers (name TEXT)");
  const std::string newer = dir / "newer.sqlite";
  opened(newer);
  sqlite_does(newer, "UPDATE vosklar_schema SET version = 99");

  struct Case {
    std::string path;
    std::string why;
  };
  for (const Case& c : std::vector<Case>{{damaged, "damaged"},
                                         {text, "not a database"},
                                         {foreign, "another program's tables (customers)"},
                                         {newer, "made by a newer vosklar (schema 99"}}) {
    const std::string before = testing::file_bytes(c.path);
    const InventoryOpening opening = open_inventory(c.path);
    EXPECT_FALSE(opening.inventory) << c.path;
    EXPECT_NE(opening.error.find(c.why), std::string::npos) << opening.error;
    EXPECT_NE(opening.error.find("left as it is"), std::string::npos) << opening.error;
    EXPECT_EQ(testing::file_bytes(c.path), before) << c.path;
  }
}

TEST(Inventory, BringsAnOlderSchemaUpKeepingItsTests) {
  TempFolder dir;
  const std::string file = dir / "old.sqlite";
  // An inventory as the first schema left it: no uncertainties, no life figure.
  sqlite_does(file,
              "CREATE TABLE vosklar_schema (version INTEGER NOT NULL);"
              "INSERT INTO vosklar_schema VALUES (1);"
              "CREATE TABLE valve_tests (id INTEGER PRIMARY KEY, valve TEXT NOT NULL, label TEXT "
              "NOT NULL, tested_at TEXT NOT NULL, bench TEXT NOT NULL, anode_ma REAL, screen_ma "
              "REAL, gm_ma_per_v REAL, rp_kohm REAL, mu REAL, verdict TEXT NOT NULL, log_path "
              "TEXT NOT NULL, tester_profile TEXT NOT NULL);"
              "INSERT INTO valve_tests VALUES (7, 'EL34', 'Q1', '2026-12-01T09:00:00.000+01:00', "
              "'b', 80.5, 9.5, 11, NULL, NULL, 'good', '', 'built-in');");
  auto inventory = opened(file);
  ASSERT_TRUE(inventory);
  StoredTest later = a_test("EL34", "Q2", "good");
  later.life_percent = 90;
  ASSERT_EQ(inventory->add(later), "");
  const std::vector<StoredTest> tests = inventory->tests("EL34").tests;
  ASSERT_EQ(tests.size(), 2u);
  EXPECT_EQ(tests[0].id, 7);
  EXPECT_EQ(tests[0].anode_ma.value, 80.5);
  EXPECT_FALSE(tests[0].life_percent);
  EXPECT_EQ(tests[1].life_percent, 90);
  EXPECT_EQ(tests[1].id, 8);
}

// Benches that write one file at once lose nothing: each waits for the other's transaction.
TEST(Inventory, WritersAtOnceLoseNoTest) {
  TempFolder dir;
  const std::string file = dir / "shared.sqlite";
  constexpr int writers = 6;
  constexpr int each = 20;
  EXPECT_EQ(testing::writers_at_once(
                file, writers, each,
                [](int w, int i) {
                  return a_test("EL84", std::to_string(w) + "-" + std::to_string(i), "good");
                }),
            std::vector<std::string>{});
  EXPECT_EQ(opened(file)->tests("").tests.size(), std::size_t{writers} * each);
}

TEST(InventoryAddress, NeverShowsAPassword) {
  struct Case {
    std::string where;
    std::string shown;
  };
  for (const Case& c :
       std::vector<Case>{{"postgresql://shop:pa%40ss@db.local:5432/valves",
                          "postgresql://shop:***@db.local:5432/valves"},
                         {"postgres://shop@db.local/valves?password=s3cret&sslmode=require",
                          "postgres://shop@db.local/valves?password=***&sslmode=require"},
                         {"postgresql://db.local/valves", "postgresql://db.local/valves"},
                         {"/home/bench/inventory.sqlite", "/home/bench/inventory.sqlite"}})
    EXPECT_EQ(shown_address(c.where), c.shown);
  // What ps shows of the program's arguments.
  for (const auto& [argument, hidden] : std::vector<std::pair<std::string, std::string>>{
           {"--inventory=postgresql://shop:s3cret@db/valves",
            "--inventory=postgresql://shop:******@db/valves"},
           {"postgres://db/valves?password=pw&x=1", "postgres://db/valves?password=**&x=1"},
           {"/srv/inventory.sqlite", "/srv/inventory.sqlite"}}) {
    std::string in_place = argument;
    hide_passwords(in_place.data());
    EXPECT_EQ(in_place, hidden);
  }
  // libpq may quote the address, or a password it was given decoded.
  const std::string where = "postgresql://shop:pa%40ss@db.local/valves";
  EXPECT_EQ(without_password("bad login at " + where + " with pa@ss", where),
            "bad login at postgresql://shop:***@db.local/valves with ***");
}

}  // namespace
}  // namespace vosklar
