#include "control/sweep_run.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <initializer_list>

#include "base/files.hpp"
#include "base/text.hpp"
#include "console/console.hpp"
#include "control/family_view.hpp"
#include "control/program.hpp"
#include "entry/setpoint_rows.hpp"
#include "link/reply.hpp"
#include "link/serial_channel.hpp"
#include "link/session.hpp"
#include "log/curves.hpp"
#include "plan/sweep_plan.hpp"
#include "plot/plot_files.hpp"
#include "setpoints/supply_values.hpp"

namespace vosklar {

namespace {

// Before the first point is measured: a frame and its echoes, the tester's measurement and
// its reply at 2400 baud, about 0.45 s.
constexpr std::int64_t first_guess_per_point_ms = 450;
// What stops a sweep, as its lines say: on the console Esc (or Ctrl+C); a run without a
// terminal reads no keys, and Ctrl+C at the terminal it was started from is what stops it there.
std::string_view stop_hint_for(const Session& session) {
  return session.io.redirected() ? "Ctrl+C stops, all off" : "Esc stops, all off";
}

// Esc or Ctrl+C stops the sweep; every other key is not the operator's business meanwhile.
bool is_stop_key(KeyCode key) { return key == key::escape || key == key::ctrl_c; }
// Nothing the operator presses cuts the all-off short.
bool no_key(KeyCode) { return false; }

// The terminating signals held while the all-off goes out: it is finished first, and the one
// that came is kept for the program to end on.
class SignalsHeld {
 public:
  SignalsHeld(Io& io, int& kept) : io_(io), kept_(kept) { io.hold_signals(); }
  ~SignalsHeld() {
    if (const int signal_number = io_.release_signals(); signal_number != 0 && kept_ == 0)
      kept_ = signal_number;
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  Io& io_;
  int& kept_;
};

// Raised inside the sweep to leave it by one of its own ways out.
struct SweepStop {
  SweepEnd end;
  std::string why;
};

void check_key(KeyCode key) {
  if (is_stop_key(key))
    throw SweepStop{SweepEnd::stopped_by_key, key == key::escape ? "Esc" : "Ctrl+C"};
}

std::string command_text(std::string_view code) { return "(" + std::string(code) + ")"; }

// The first of the texts that fits the status line's width; the last one where none does
// (the status line shortens it at a word). The most telling form comes first.
std::string fitting(std::initializer_list<std::string> texts) {
  for (const std::string& text : texts)
    if (text.size() <= static_cast<std::size_t>(Console::columns)) return text;
  return *(texts.end() - 1);
}

class Sweep {
 public:
  Sweep(Program& program, const SweepSettings& settings)
      : program_(program), session_(program.session), settings_(settings),
        stop_hint(stop_hint_for(program.session)),
        view_(program.session.console, settings, !program.session.io.redirected()) {}

  // The --before commands at point i's setpoints and the warm-up; false when the port went away
  // meanwhile.
  bool prepare(std::size_t i) { return before(i) && heat(settings_.warm_up_s, "warming up"); }

  // The port went away (--reconnect): waits for it, then prepares the tester again for point i,
  // which the port's return reset (and which may have been switched off and on meanwhile): its
  // heater warms up at the voltage that point asks.
  void resume(std::size_t i) {
    do wait_for_port(stop_hint);
    while (!prepare(i));
  }

  bool before(std::size_t i) {
    if (settings_.points.empty()) return true;
    set_point(i);
    heater_volts_ = setpoint(settings_.points[i], Supply::filament).value;
    for (const CommandCode& code : settings_.before) {
      status("sending " + command_text(code) + " before the sweep; " + std::string(stop_hint));
      if (!exchange_with_retry(code, 0)) return false;
    }
    return true;
  }

  // Waits `seconds` for the cathode to come to its temperature, the time left on the status
  // line after `what`; false when the port went away meanwhile.
  bool heat(int seconds, const std::string& what) {
    const std::int64_t start = now();
    const std::int64_t end = start + std::int64_t{seconds} * 1000;
    for (std::int64_t t = now(); t < end; t = now()) {
      const std::int64_t left = end - t;
      status(what + ": " + std::to_string((left + 999) / 1000) + " s left; " +
             std::string(stop_hint));
      check_key(take_key(session_));
      if (bytes_waiting(session_.channel) != 0) {
        take_reply(end);
        continue;
      }
      if (away()) return false;
      // Wake for the next second of the countdown, a key or a byte.
      const std::int64_t to_next_second = left % 1000 == 0 ? 1000 : left % 1000;
      session_.io.wait(session_.console, session_.channel.port,
                       static_cast<int>(std::min(left, to_next_second)));
    }
    return true;
  }

  void points(SweepResult& result) {
    started_ms_ = now();
    heater_volts_ =
        settings_.points.empty() ? 0.0f : setpoint(settings_.points[0], Supply::filament).value;
    // A point of a curve ended by a dissipation limit, while the sweep is on that curve.
    bool on_hot_curve = false;
    bool screen_ended = false;  // the screen's limit ended it, not the anode's
    std::size_t hot_curve = 0;
    for (std::size_t i = 0; i < settings_.points.size(); ++i) {
      if (on_hot_curve && same_curve(hot_curve, i)) {
        ++result.skipped;
        if (screen_ended) ++result.skipped_screen;
        continue;
      }
      on_hot_curve = false;
      if (!settle_heater(i)) resume(i);
      std::optional<LogRecord> measured;
      while (!measured) {
        set_point(i);
        view_.measuring(i);
        status(progress_text(i));
        measured = exchange_with_retry(settings_.each, static_cast<long>(i + 1));
        if (!measured) resume(i);  // the reply was lost with the port: the point again
      }
      const LogRecord& record = *measured;
      result.table.records.push_back(record);
      ++result.measured;
      view_.measured(record);
      if (settings_.after_point && !settings_.after_point(i, record))
        throw SweepStop{SweepEnd::stopped_by_key, "Esc"};
      // A curve tracer draws the family up to the dissipation limit: the point over it ends
      // its curve, and the next value of the other supply starts a curve of its own. A
      // pentode's screen takes what the anode does not, most at a low anode voltage, and its
      // grid wires are rated for far less than the anode: its limit ends a curve as well.
      const char* over = nullptr;
      double watts = 0;
      float limit = 0;
      if (settings_.max_watts && anode_watts(record) > *settings_.max_watts) {
        over = "anode";
        watts = anode_watts(record);
        limit = *settings_.max_watts;
      } else if (settings_.screen_watts && screen_watts(record) > *settings_.screen_watts) {
        over = "screen";
        watts = screen_watts(record);
        limit = *settings_.screen_watts;
      }
      if (over) {
        char why[160];
        std::snprintf(why, sizeof why, "%.1f W on the %s, over %s W; the rest of its curve skipped",
                      watts, over, volts_text(limit).c_str());
        // The point's setpoints are on the console's rows at this moment.
        status(fitting({point_text(i) + ": " + why, point_number_text(i) + ": " + why}));
        hot_curve = i;
        on_hot_curve = true;
        screen_ended = over[0] == 's';
      }
    }
  }

  // --after in step with the tester: the line let fall quiet and what came thrown away, the
  // reset, then the frame, each echo compared with its character. An echo that differs, or
  // none, is a failed attempt, and it is tried once more. No key cuts it short, and a signal
  // that comes meanwhile waits until it is done (`signal_kept`). With --reconnect a port that
  // is away, or goes away meanwhile, is waited for as for a point, and the all-off sent when
  // it is back. Its reply is awaited (and logged) unless the program is on its way out.
  // A sweep that ended on a signal, or on a port that stayed away past the limit, waits for no
  // port again (`port_wait` false).
  AllOff after(bool await_its_reply, bool port_wait) {
    const WaitKeys no_keys(session_, no_key, "");
    AllOff outcome = AllOff::not_sent;
    // What the line said last (a command before the sweep that went unanswered, a point) is
    // not what goes out now.
    status("sending all off " + command_text(settings_.after));
    session_.io.flush_keys();
    for (int attempt = 0; attempt < 2;) {
      if (away() && (!port_wait || !port_back_for_after())) break;
      bool confirmed = false;
      std::int64_t deadline = 0;
      try {
        const SignalsHeld held(session_.io, signal_kept);
        if (!bring_in_step(session_.channel)) continue;  // the port went away: waited for
        deadline = now() + sweep_reply_wait_ms;
        program_.point = 0;
        record_frame(program_, settings_.after);
        confirmed = send_command(session_, settings_.after, code_texts(program_.last_frame.codes),
                                 deadline, true);
        // A frame cut by the port's going is sent again when it is back; one the port took
        // whole is an attempt.
        if (!confirmed && away()) continue;
        outcome = AllOff::unconfirmed;
        ++attempt;
      } catch (const Fault&) {
        break;  // a line that fails now cannot carry the all-off: the summary says so
      }
      if (!confirmed) continue;
      try {
        if (await_its_reply && signal_kept == 0) await_reply(deadline, false);
      } catch (const Signalled& signalled) {
        signal_kept = signalled.signal_number;
      } catch (const Fault&) {
        // The all-off is confirmed; a reply lost with the line measures nothing.
      }
      return AllOff::confirmed;
    }
    return outcome;
  }

  // A terminating signal that came while the all-off went out (0: none).
  int signal_kept = 0;

  // No point is measured any more: the family stays on the screen, unmarked.
  void points_over() { view_.finished(); }

 private:
  std::int64_t now() { return session_.io.now_ms(); }
  bool away() const { return session_.channel.away; }

  // Until the port is back, Esc stops the sweep, or --reconnect-limit runs out. The time spent
  // here is left out of the estimate of the time left. `what_stops`: what Esc does, for the
  // status line.
  void wait_for_port(std::string_view what_stops) {
    const std::int64_t start = now();
    const std::optional<int>& limit_s = settings_.reconnect_limit_s;
    status(printable("port gone; waiting for it to come back" +
                     (limit_s ? " (at most " + std::to_string(*limit_s) + " s)" : "") + "; " +
                     std::string(what_stops) + ": " + session_.channel.port->name()));
    for (;;) {
      check_key(take_key(session_));
      bytes_waiting(session_.channel);  // looks for the port, opens it when it is back
      if (!away()) break;
      int timeout_ms = -1;
      if (limit_s) {
        const std::int64_t left = start + std::int64_t{*limit_s} * 1000 - now();
        if (left <= 0)
          throw SweepStop{SweepEnd::port_gone,
                          "the port stayed away for " + std::to_string(*limit_s) + " s"};
        timeout_ms = static_cast<int>(left);
      }
      session_.io.wait(session_.console, session_.channel.port, timeout_ms);
    }
    started_ms_ += now() - start;
  }

  // A point that asks another filament voltage than the heater has: the filaments-on command
  // sets it, then the cathode is given `heater_settle_s` to come to its new temperature before
  // anything is measured. The time is left out of the estimate of the time left. False when
  // the port went away meanwhile.
  bool settle_heater(std::size_t i) {
    const float volts = setpoint(settings_.points[i], Supply::filament).value;
    if (settings_.heater_settle_s <= 0 || volts == heater_volts_) return true;
    const std::int64_t start = now();
    set_point(i);
    status("setting the heater to " + volts_text(volts) + " V; " + std::string(stop_hint));
    if (!exchange_with_retry(CommandCode(filaments_on_command), 0)) return false;
    heater_volts_ = volts;
    if (!heat(settings_.heater_settle_s, "heater settling at " + volts_text(volts) + " V"))
      return false;
    started_ms_ += now() - start;
    return true;
  }

  bool same_curve(std::size_t a, std::size_t b) const {
    if (settings_.swept.size() < 2) return true;  // one supply swept: one curve
    const Supply other = settings_.swept[1];
    return setpoint(settings_.points[a], other).value == setpoint(settings_.points[b], other).value;
  }

  // The all-off waits for a port that is away as a point does; the wait ends without it when
  // --reconnect-limit runs out, the operator gives it up (Esc or Ctrl+C) or a terminating
  // signal comes (kept, for the program to end on). False then: the all-off is not sent.
  bool port_back_for_after() {
    const std::string what_stops =
        "all off " + command_text(settings_.after) +
        (session_.io.redirected() ? " waits, Ctrl+C gives it up" : " waits, Esc gives it up");
    try {
      wait_for_port(what_stops);
      return !away();
    } catch (const SweepStop&) {
      return false;
    } catch (const Signalled& signalled) {
      if (signal_kept == 0) signal_kept = signalled.signal_number;
      return false;
    }
  }

  void status(const std::string& text) { session_.io.set_status(text); }

  void set_point(std::size_t i) {
    for (std::size_t s = 0; s < 4; ++s) program_.setpoints[s].value = settings_.points[i][s].value;
    show_setpoints(session_.console, program_.setpoints);
  }

  // A long plan's point (three supplies, hundreds of points) leaves out what says least: what
  // the key does, then the time left; the key that stops the sweep stays.
  std::string progress_text(std::size_t i) {
    const std::string point = point_text(i);
    const std::string left = time_left_text(time_left(i));
    const std::string key(stop_hint.substr(0, stop_hint.find(',')));
    return fitting({point + "; " + left + "; " + std::string(stop_hint),
                    point + "; " + left + "; " + key, point + "; " + key});
  }

  std::string point_number_text(std::size_t i) const {
    return "point " + std::to_string(i + 1) + " of " + std::to_string(settings_.points.size());
  }

  std::string point_text(std::size_t i) const {
    std::string text = point_number_text(i) + ":";
    for (Supply supply : settings_.swept)
      text += " " + parameter_label(supply, setpoint(settings_.points[i], supply).value) + ",";
    if (text.back() == ',') text.pop_back();
    return text;
  }

  std::int64_t time_left(std::size_t i) {
    const std::int64_t per_point =
        i == 0 ? first_guess_per_point_ms : (now() - started_ms_) / static_cast<std::int64_t>(i);
    return per_point * static_cast<std::int64_t>(settings_.points.size() - i);
  }

  // The reply with status 01 that a command was sent for, shown and logged as by hand.
  std::optional<LogRecord> take_reply(std::int64_t deadline, bool keys_stop = true) {
    const ReplyFrame reply = receive_reply(session_, deadline);
    if (keys_stop) check_key(session_.interrupting_key);
    // A reply cut short by the deadline is shown as it came, but measures nothing.
    if (reply.size() < reply_length) return std::nullopt;
    const std::optional<Measurement> measurement = decode_reply(reply);
    if (!measurement) return std::nullopt;
    show_measurement(session_.console, *measurement);
    return log_measurement(program_, *measurement);
  }

  std::optional<LogRecord> await_reply(std::int64_t deadline, bool keys_stop = true) {
    for (;;) {
      const KeyCode key = take_key(session_);
      if (keys_stop) check_key(key);
      if (bytes_waiting(session_.channel) != 0) {
        if (auto record = take_reply(deadline, keys_stop)) return record;
        continue;
      }
      if (away()) return std::nullopt;
      const std::int64_t left = deadline - now();
      if (left <= 0) return std::nullopt;
      session_.io.wait(session_.console, session_.channel.port, static_cast<int>(left));
    }
  }

  // Only the frames of the points are sweep points in the log; what is sent around them is
  // logged as by hand.
  std::optional<LogRecord> exchange(const CommandCode& code, long point) {
    const std::int64_t deadline = now() + sweep_reply_wait_ms;
    program_.point = point;
    record_frame(program_, code);
    program_.point = 0;
    const bool sent = send_command(session_, code, code_texts(program_.last_frame.codes), deadline);
    check_key(session_.interrupting_key);
    if (!sent) return std::nullopt;
    return await_reply(deadline);
  }

  // One reset and one retry. The reset switches the tester's supplies off, so a point's retry
  // first sends the --before commands again. Nothing when the port went away meanwhile.
  std::optional<LogRecord> exchange_with_retry(const CommandCode& code, long point) {
    if (auto record = exchange(code, point)) return record;
    if (away()) return std::nullopt;
    if (!bring_in_step(session_.channel)) return std::nullopt;
    if (point > 0)
      for (const CommandCode& before : settings_.before)
        if (!exchange(before, 0)) break;
    if (auto record = exchange(code, point)) return record;
    if (away()) return std::nullopt;
    throw SweepStop{SweepEnd::no_reply,
                    "no reply to " + command_text(code) + " after a reset and a retry"};
  }

  Program& program_;
  Session& session_;
  const SweepSettings& settings_;
  const std::string_view stop_hint;
  std::int64_t started_ms_ = 0;
  float heater_volts_ = 0;  // the filament voltage the tester's heater was last set to
  FamilyView view_;
};

// Whether the all-off went out leads the line: at 80 columns the end of it is cut off.
struct AllOffWords {
  AllOff outcome;
  std::string_view words;
};
constexpr std::array<AllOffWords, 3> all_off_words{{
    {AllOff::confirmed, " sent; "},
    {AllOff::unconfirmed, " NOT confirmed: switch the tester's supplies off by hand; "},
    {AllOff::not_sent, " NOT sent: switch the tester's supplies off by hand; "},
}};

std::string summary_of(const SweepResult& result, const SweepSettings& settings,
                       const std::string& why) {
  std::string text = "all off " + command_text(settings.after);
  for (const AllOffWords& entry : all_off_words)
    if (entry.outcome == result.all_off) text += entry.words;
  const std::string n = points_text(settings.points.size());
  if (result.end == SweepEnd::completed && result.skipped == 0)
    text += "sweep done: " + n;
  else if (result.end == SweepEnd::completed)
    text += "sweep done: " + std::to_string(result.measured) + " of " + n;
  else
    text += "sweep stopped: " + why + "; " + std::to_string(result.measured) + " of " + n;
  // Skipped over the anode's limit, then over the screen's: "24 skipped over 12 W, 30 over
  // 2 W on the screen".
  const std::size_t on_anode = result.skipped - result.skipped_screen;
  if (on_anode > 0)
    text += ", " + std::to_string(on_anode) + " skipped over " +
            volts_text(settings.max_watts.value_or(0)) + " W";
  if (result.skipped_screen > 0)
    text += ", " + std::to_string(result.skipped_screen) +
            (on_anode > 0 ? " over " : " skipped over ") +
            volts_text(settings.screen_watts.value_or(0)) + " W on the screen";
  return text;
}

// How the sweep was left, from what it was left by.
SweepEnd end_of(const std::exception_ptr& leaving, std::string& why) {
  try {
    std::rethrow_exception(leaving);
  } catch (const SweepStop& stop) {
    why = stop.why;
    return stop.end;
  } catch (const Signalled& signalled) {
    why = "signal " + std::to_string(signalled.signal_number);
    return SweepEnd::signalled;
  } catch (const Fault& fault) {
    why = fault.message;
  } catch (...) {
    why = "an error of the program";
  }
  return SweepEnd::fault;
}

void finish(Program& program, const SweepSettings& settings, Sweep& sweep, SweepResult& result,
            const std::string& why) {
  program.point = 0;
  sweep.points_over();
  const bool leaving_now = result.end == SweepEnd::signalled;
  result.all_off = sweep.after(!leaving_now, !leaving_now && result.end != SweepEnd::port_gone);
  result.summary = summary_of(result, settings, why);
  if (!settings.plot_path.empty() && !result.table.records.empty()) {
    Plot plot = plot_of(result.table, settings.valve);
    plot.date = local_date();
    add_design(plot, result.table, settings.design);
    const std::string error = write_whole_file(settings.plot_path, render_svg(plot));
    result.summary += error.empty() ? "; plot in " + settings.plot_path : "; no plot: " + error;
    program.outcome.picture_lost = !error.empty();
  }
  program.outcome.farewell = result.summary;
  program.outcome.all_off_unconfirmed = result.all_off != AllOff::confirmed;
  program.session.io.set_status(printable(result.summary));
}

}  // namespace

std::string time_left_text(std::int64_t ms) {
  const std::int64_t seconds = (ms + 999) / 1000;
  char text[48];
  if (seconds >= 60)
    std::snprintf(text, sizeof text, "about %lld min %02lld s left",
                  static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
  else
    std::snprintf(text, sizeof text, "about %lld s left", static_cast<long long>(seconds));
  return text;
}

void run_sweep(Program& program, const SweepSettings& settings, SweepResult& result) {
  result = SweepResult{};
  // A key that is not the operator's business meanwhile ends no wait: the point goes on.
  const WaitKeys stop_keys(program.session, is_stop_key, stop_hint_for(program.session));
  Sweep sweep(program, settings);
  // Every way out, a stop of the sweep's own, a signal or a fault, leaves through the one
  // all-off below; a signal or a fault goes on to the caller after it.
  std::exception_ptr leaving;
  std::string why;
  try {
    if (!sweep.prepare(0)) sweep.resume(0);
    sweep.points(result);
  } catch (...) {
    leaving = std::current_exception();
    result.end = end_of(leaving, why);
  }
  finish(program, settings, sweep, result, why);
  const bool own_stop = result.end == SweepEnd::stopped_by_key ||
                        result.end == SweepEnd::no_reply || result.end == SweepEnd::port_gone;
  if (leaving && !own_stop) std::rethrow_exception(leaving);
  // A signal that came while the all-off went out ends the program now that it has.
  if (sweep.signal_kept != 0) throw Signalled{sweep.signal_kept};
}

}  // namespace vosklar
