#include "control/valve_test_run.hpp"

#include <algorithm>

#include "analysis/operating_point.hpp"
#include "base/text.hpp"
#include "console/console.hpp"
#include "control/program.hpp"
#include "link/session.hpp"
#include "log/log_record.hpp"

namespace vosklar {

namespace {

// The figures and the verdict, or why there are none.
void judge(const ValveTestSettings& settings, ValveTestResult& result) {
  const PointSamples around = samples_around(result.sweep.table, settings.at);
  if (!around.missing.empty()) {
    result.report = "no figures: " + around.missing + "\n";
    return;
  }
  const std::optional<ValveParameters> fitted =
      valve_parameters(around.samples, setpoint(settings.at, Supply::anode).value,
                       setpoint(settings.at, Supply::grid).value);
  if (!fitted) {
    result.report = "no figures: the readings around the point span no plane\n";
    return;
  }
  result.test =
      judge_valve(*fitted, settings.sheet, settings.pentode, settings.levels, settings.valve);
  if (!settings.off_sheet_point.empty()) {
    result.test->sheet = {};
    result.test->verdict = Verdict::none;
    result.test->no_verdict_why = settings.off_sheet_point;
  }
  result.report = format_valve_test(*result.test, settings.levels);
}

// With --life: gm again from the points at 90 % heater, and its drop judged.
void judge_cathode(const ValveTestSettings& settings, ValveTestResult& result) {
  if (!settings.life_at || !result.test) return;
  const Setpoints& at = *settings.life_at;
  const PointSamples around = samples_around(result.sweep.table, at);
  const std::optional<ValveParameters> fitted =
      around.missing.empty() ? valve_parameters(around.samples, setpoint(at, Supply::anode).value,
                                                setpoint(at, Supply::grid).value)
                             : std::nullopt;
  if (!fitted) {
    result.report +=
        "life: no figures at 90 % heater: " +
        (around.missing.empty() ? "the readings there span no plane" : around.missing) + "\n";
    return;
  }
  result.life = judge_life(result.test->measured.gm_ma_per_v, fitted->gm_ma_per_v,
                           setpoint(at, Supply::filament).value);
  result.report += format_life(*result.life);
}

// The test's word on the status line after what leads it (whether the all-off went out): the
// verdict, the life test's drop after it. Where both do not fit in 80 columns the verdict's
// last figures give way, one by one: the drop is what --life was asked for.
std::string status_words(const std::string& lead, const std::string& verdict,
                         const std::optional<LifeTest>& life) {
  if (!life) return lead + verdict;
  const std::string tail = "; " + life_summary(*life);
  std::string words = verdict;
  while (lead.size() + words.size() + tail.size() > static_cast<std::size_t>(Console::columns)) {
    const std::size_t clause = words.rfind(", ");
    if (clause == std::string::npos) break;
    words.resize(clause);
  }
  return lead + words + tail;
}

}  // namespace

void run_valve_test(Program& program, const ValveTestSettings& settings, ValveTestResult& result) {
  result = ValveTestResult{};
  run_sweep(program, settings.sweep, result.sweep);
  if (result.sweep.end != SweepEnd::completed) return;
  judge(settings, result);
  judge_cathode(settings, result);
  // Whether the all-off went out leads the line, as after a sweep: it is what the bench must
  // know first. The verdict follows it in place of the count of points, which fits 80 columns.
  const std::string verdict = result.test ? valve_test_summary(*result.test)
                                          : result.report.substr(0, result.report.size() - 1);
  const std::string& summary = result.sweep.summary;
  program.session.io.set_status(
      status_words(summary.substr(0, summary.find(';')) + "; ", verdict, result.life));
}

StoredTest stored_test_of(const ValveTestResult& result, const StoredTest& kept_as,
                          const std::string& valve, const std::string& label) {
  StoredTest stored = kept_as;
  stored.valve = valve;
  stored.label = label;
  stored.tested_at = local_time_iso8601();
  if (!result.test) return stored;
  const ValveTest& test = *result.test;
  const ValveParameters& m = test.measured;
  const ValveParameters::Uncertainty& u = m.uncertainty;
  stored.anode_ma = {m.anode_ma, u.anode_ma};
  if (test.pentode) stored.screen_ma = {m.screen_ma, u.screen_ma};
  stored.gm_ma_per_v = {m.gm_ma_per_v, u.gm_ma_per_v};
  stored.rp_kohm = {m.rp_kohm, u.rp_kohm};
  stored.mu = {m.mu, u.mu};
  if (test.verdict != Verdict::none) stored.verdict = std::string(verdict_name(test.verdict));
  if (result.life && result.life->verdict != Verdict::none)
    stored.life_percent = result.life->drop_percent;
  return stored;
}

TestKept test_and_keep(Program& program) {
  ValveTestResult result;
  run_valve_test(program, *program.inputs.test, result);
  TestKept kept{
      result.sweep,
      result.test ? std::string(verdict_name(result.test->verdict)) : std::string("no figures"),
      {}};
  std::string report = result.report;
  // A test cut short has no figures to keep.
  if (program.inputs.inventory && result.test) {
    StoredTest stored =
        stored_test_of(result, program.inputs.kept_as, program.inputs.valve, program.inputs.label);
    const Keeping keeping =
        keep_test(*program.inputs.inventory, stored, program.inputs.local_inventory);
    report += keeping.said + "\n";
    if (!keeping.where_it_belongs) {
      kept.astray = keeping.stored ? "kept on this bench" : "NOT stored";
      if (!keeping.stored) ++program.outcome.tests_not_kept;
      // Whether the all-off went out still leads the line.
      const std::string& summary = result.sweep.summary;
      program.session.io.set_status(
          printable(summary.substr(0, summary.find(';')) + "; " + keeping.said));
      ring_bell(program.session.console);
    }
  }
  // In a batch each valve's lines stand under its label.
  if (program.inputs.batch) report = program.inputs.label + ":\n" + report;
  program.outcome.report += report;
  program.outcome.verdict_status =
      worse_verdict_status(program.outcome.verdict_status, valve_test_status(result));
  program.outcome.farewell = std::string(program.session.io.status());
  return kept;
}

namespace {

// What a label may hold: it is a cell of the log and of the stock's CSV.
bool label_character(KeyCode key) { return key >= 0x20 && key < 0x7F && key != ',' && key != '"'; }

// Longer than this a label is no serial number or socket but a note; the prompt and the longest
// label fill the status line's 79 columns.
constexpr std::size_t longest_label = 32;

enum class Asked { label, end_batch, end_program };

// The next valve's label typed on the status line, after what `before` says (the verdict).
Asked ask_label(Program& program, const std::string& before, std::string& label) {
  Session& session = program.session;
  label.clear();
  for (;;) {
    // What is typed must stay in sight on 80 columns: the word on the last valve gives way.
    const std::string asking = "next valve's label (Enter tests it, Esc ends): " + label;
    session.io.set_status(before.size() + asking.size() < 80 ? printable(before) + asking : asking);
    const KeyCode key = wait_for_key(session);
    if (key == key::escape) return Asked::end_batch;
    if (key == key::f11 || key == key::ctrl('Q')) return Asked::end_program;
    if (key == key::ctrl_c) throw BreakRequest{};
    if (key == key::enter && !label.empty()) return Asked::label;
    if (key == key::backspace && !label.empty()) label.pop_back();
    if (label_character(key) && label.size() < longest_label) label += static_cast<char>(key);
  }
}

}  // namespace

void run_batch(Program& program, const TestKept& first) {
  TestKept last = first;
  for (;;) {
    // No valve is swapped while the supplies may still be on.
    if (last.sweep.all_off != AllOff::confirmed) {
      program.session.io.set_status(
          "BATCH ENDED: all off NOT confirmed: switch the tester's supplies off by hand");
      ring_bell(program.session.console);
      program.outcome.farewell = std::string(program.session.io.status());
      return;
    }
    const std::string before = program.inputs.label + " " + last.verdict +
                               (last.astray.empty() ? "" : ", " + last.astray) + "; ";
    std::string label;
    const Asked asked = ask_label(program, before, label);
    if (asked != Asked::label) {
      program.session.io.set_status("batch ended");
      program.quit = asked == Asked::end_program;
      return;
    }
    program.inputs.label = label;
    last = test_and_keep(program);
  }
}

namespace {

// How bad a verdict is: a valve without one counts as good here.
int badness(Verdict verdict) {
  switch (verdict) {
    case Verdict::weak:
      return 1;
    case Verdict::bad:
      return 2;
    default:
      return 0;
  }
}

}  // namespace

int valve_test_status(const ValveTestResult& result) {
  if (!result.test) return exit_status::normal;
  if (result.life && badness(result.life->verdict) > badness(result.test->verdict))
    return exit_status::life_worse;
  if (result.test->verdict == Verdict::retest) return exit_status::valve_retest;
  const bool not_good =
      result.test->verdict == Verdict::weak || result.test->verdict == Verdict::bad;
  return not_good ? exit_status::valve_not_good : exit_status::normal;
}

int worse_verdict_status(int a, int b) {
  // A valve found weak or bad is known, one to retest not yet: the retest ranks below every
  // other status, the rest by their numbers.
  const auto rank = [](int status) {
    return status == exit_status::valve_retest ? exit_status::normal + 0.5 : status;
  };
  return rank(a) >= rank(b) ? a : b;
}

}  // namespace vosklar
