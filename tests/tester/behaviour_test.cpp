#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "tester/tester.hpp"
#include "tester/tester_behaviour.hpp"
#include "tester_drive.hpp"

namespace vosklar {
namespace {

using test::frame_for;
using test::send_frame;

TEST(TesterBehaviourNames, EveryNameParsesBackToItsBehaviour) {
  std::set<std::string_view> names;
  for (const auto& info : tester_behaviours()) {
    EXPECT_EQ(parse_tester_behaviour(info.name), info.behaviour) << info.name;
    EXPECT_EQ(behaviour_info(info.behaviour).name, info.name);
    EXPECT_TRUE(names.insert(info.name).second) << "twice: " << info.name;
  }
  EXPECT_EQ(names.size(), 11u);
  for (std::string_view bad : {"", "Normal", "no_echo", "noecho", "flood "}) {
    EXPECT_FALSE(parse_tester_behaviour(bad).has_value()) << bad;
  }
}

TEST(TesterBehaviourNames, OnlyModemLinesAndLineFaultsNeedARealPort) {
  for (const auto& info : tester_behaviours()) {
    const bool needs_port = info.needs_modem_lines || info.needs_line_faults;
    const bool expected = info.behaviour == TesterBehaviour::no_dsr ||
                          info.behaviour == TesterBehaviour::drop_cts ||
                          info.behaviour == TesterBehaviour::line_fault;
    EXPECT_EQ(needs_port, expected) << info.name;
  }
}

// The frames "03" and then "05" with the start setpoints, sent the console's way, and what
// came back.
struct Exchange {
  Tester tester;
  test::FrameExchange first;
  test::FrameExchange second;
  std::int64_t end_us = 0;
};

struct BehaviourCase {
  const char* name;
  std::function<void(const Exchange&)> check;
};

void PrintTo(const BehaviourCase& c, std::ostream* out) { *out << c.name; }

void expect_normal_echoes(const Exchange& run) { EXPECT_EQ(run.first.echoes.size(), frame_length); }

const BehaviourCase behaviour_cases[] = {
    {"normal",
     [](const Exchange& run) {
       expect_normal_echoes(run);
       EXPECT_EQ(run.first.reply().size(), reply_length);
       EXPECT_EQ(run.first.reply().substr(0, 2), "01");
       EXPECT_TRUE(run.tester.modem_lines(run.end_us).cts);
       EXPECT_TRUE(run.tester.modem_lines(run.end_us).dsr);
     }},
    {"no-echo",
     [](const Exchange& run) {
       EXPECT_TRUE(run.first.echoes.empty());
       EXPECT_EQ(run.first.reply().size(), reply_length);
     }},
    {"no-dsr",
     [](const Exchange& run) {
       EXPECT_FALSE(run.tester.modem_lines(0).dsr);
       EXPECT_FALSE(run.tester.modem_lines(run.end_us).dsr);
       EXPECT_TRUE(run.tester.modem_lines(run.end_us).cts);
     }},
    {"drop-cts",
     [](const Exchange& run) {
       // The 9th byte arrived one byte time before its echo was done.
       const std::int64_t ninth_arrived = run.first.echoes[8].due_us - 4167;
       EXPECT_TRUE(run.tester.modem_lines(ninth_arrived - 1).cts);
       EXPECT_FALSE(run.tester.modem_lines(ninth_arrived).cts);
       EXPECT_FALSE(run.tester.modem_lines(run.end_us).cts);
       EXPECT_TRUE(run.tester.modem_lines(run.end_us).dsr);
     }},
    {"short-reply",
     [](const Exchange& run) {
       expect_normal_echoes(run);
       EXPECT_EQ(run.first.reply().size(), 10u);
       EXPECT_EQ(run.first.reply().substr(0, 6), "0101FF");
     }},
    {"flood",
     [](const Exchange& run) {
       expect_normal_echoes(run);
       EXPECT_GE(run.first.after.size(), 600u);
       EXPECT_EQ(run.first.reply().substr(0, 2), "01");
     }},
    {"line-fault",
     [](const Exchange& run) {
       expect_normal_echoes(run);
       for (const auto& b : run.first.echoes) EXPECT_FALSE(b.line_fault);
       ASSERT_EQ(run.first.after.size(), reply_length);
       EXPECT_TRUE(run.first.after.front().line_fault);
       for (std::size_t i = 1; i < run.first.after.size(); ++i)
         EXPECT_FALSE(run.first.after[i].line_fault);
     }},
    {"percent",
     [](const Exchange& run) {
       const std::string reply = run.first.reply();
       ASSERT_EQ(reply.size(), reply_length);
       EXPECT_EQ(reply.substr(0, 2), "01");
       EXPECT_EQ(reply[10], '%');
     }},
    {"gone",
     [](const Exchange& run) {
       expect_normal_echoes(run);
       EXPECT_TRUE(run.first.after.empty());
       EXPECT_TRUE(run.second.echoes.empty());
       EXPECT_TRUE(run.second.after.empty());
       const std::int64_t last_echo = run.first.echoes.back().due_us;
       EXPECT_EQ(run.tester.gone_at_us(), last_echo);
       EXPECT_FALSE(run.tester.is_gone(last_echo - 1));
       EXPECT_TRUE(run.tester.is_gone(last_echo));
       EXPECT_FALSE(run.tester.modem_lines(run.end_us).dsr);
     }},
    {"ansi",
     [](const Exchange& run) {
       const std::string reply = run.first.reply();
       ASSERT_EQ(reply.size(), reply_length);
       EXPECT_EQ(reply.substr(0, 2), "01");
       EXPECT_NE(reply.find("\x1B[2J"), std::string::npos);
       EXPECT_NE(reply.find('\f'), std::string::npos);
     }},
    {"oversize",
     [](const Exchange& run) {
       expect_normal_echoes(run);
       // Anode_1 4096 steps (1600.0 V), then -32768, 32767, 10000, -1000 and more.
       EXPECT_EQ(run.second.reply(),
                 "0110008000"
                 "7FFF2710FC1831E76716EE17");
     }},
};

class TesterMisbehaves : public testing::TestWithParam<BehaviourCase> {};

TEST_P(TesterMisbehaves, AsItsNameSays) {
  const auto behaviour = parse_tester_behaviour(GetParam().name);
  ASSERT_TRUE(behaviour.has_value());
  Exchange run{Tester(*behaviour), {}, {}, 0};
  std::int64_t now = 0;
  run.first = send_frame(run.tester, frame_for("03"), now);
  run.second = send_frame(run.tester, frame_for("05"), now);
  run.end_us = now;
  GetParam().check(run);
}

INSTANTIATE_TEST_SUITE_P(Behaviours, TesterMisbehaves, testing::ValuesIn(behaviour_cases),
                         [](const testing::TestParamInfo<BehaviourCase>& param) {
                           std::string name = param.param.name;
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

TEST(TesterMisbehaves, EveryBehaviourHasACase) {
  EXPECT_EQ(std::size(behaviour_cases), tester_behaviours().size());
}

}  // namespace
}  // namespace vosklar
