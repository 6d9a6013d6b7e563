#include "link/session.hpp"

#include <algorithm>
#include <string>

#include "link/line_trace.hpp"
#include "link/serial_channel.hpp"

namespace vosklar {

KeyCode take_key(Session& session) {
  const KeyCode key = session.io.read_key();
  trace_key(session.channel.trace, key);
  return key;
}

namespace {

// The key that ends a wait, at its first byte; into the trace as a key taken.
KeyCode take_interrupt(Session& session) {
  const KeyCode key = session.io.take_interrupt();
  trace_key(session.channel.trace, key);
  return key;
}

}  // namespace

unsigned lend_status(Session& session, std::string text) {
  const unsigned id = ++session.last_loan;
  session.status_loans.push_back({id, std::move(text), std::string(session.io.status())});
  session.io.set_status(session.status_loans.back().text);
  return id;
}

void change_loan(Session& session, unsigned loan, std::string text) {
  auto& loans = session.status_loans;
  const auto it = std::find_if(loans.begin(), loans.end(),
                               [loan](const StatusLoan& l) { return l.id == loan; });
  if (it == loans.end()) return;
  it->text = std::move(text);
  if (it + 1 == loans.end()) session.io.set_status(it->text);
}

void give_back_status(Session& session, unsigned loan) {
  auto& loans = session.status_loans;
  const auto it = std::find_if(loans.begin(), loans.end(),
                               [loan](const StatusLoan& l) { return l.id == loan; });
  if (it == loans.end()) return;
  if (it + 1 != loans.end())
    (it + 1)->before = std::move(it->before);
  else
    session.io.set_status(it->before);
  loans.erase(it);
}

void show_now(Session& session) {
  session.io.show(session.console);
  session.shown_at_ms = session.io.now_ms();
}

KeyCode wait_for_key(Session& session) {
  for (;;) {
    if (const KeyCode key = take_key(session); key != key::none) return key;
    // The tester's bytes go into the ring meanwhile, as the UART's interrupt put them there: a
    // reply that comes during an entry is shown after it, even when the device goes away.
    pump(session.channel);
    session.io.wait(session.console, session.channel.port, -1);
  }
}

bool wait_for_byte_or_key(Session& session, std::string_view waiting_for, std::int64_t deadline_ms,
                          int lag_ms) {
  const std::int64_t start = session.io.now_ms();
  bool told = false;
  std::string status_before;
  bool byte = false;
  session.interrupting_key = key::none;
  // The line is read once a wake-up: right after a byte went out its echo cannot be there yet,
  // and the wait returns at once when a byte already is. A byte waiting wins over a key.
  for (bool woken = false;; woken = true) {
    const bool byte_here =
        bytes_held(session.channel) != 0 || (woken && bytes_waiting(session.channel) != 0);
    // A port that went away (with --reconnect) sends nothing more to this wait.
    if (!byte_here && session.channel.away) break;
    if (session.ends_wait == nullptr) {
      if (byte_here) {
        byte = true;
        break;
      }
      if (const KeyCode key = take_interrupt(session); key != key::none) {
        byte = bytes_waiting(session.channel) != 0;
        if (!byte) session.interrupting_key = key;
        break;
      }
    } else {
      if (const KeyCode key = take_key(session); key != key::none && session.ends_wait(key)) {
        session.interrupting_key = key;
        break;
      }
      if (byte_here && !session.io.key_undecided()) {
        byte = true;
        break;
      }
    }
    int timeout_ms = -1;  // -1: no limit
    const auto at_most = [&timeout_ms](std::int64_t ms) {
      timeout_ms =
          timeout_ms < 0 ? static_cast<int>(ms) : std::min(timeout_ms, static_cast<int>(ms));
    };
    if (!told && !waiting_for.empty()) {
      const std::int64_t waited = session.io.now_ms() - start;
      if (waited >= quiet_wait_ms) {
        status_before = session.io.status();
        std::string text = "Waiting for " + std::string(waiting_for);
        if (!session.wait_hint.empty()) text += "; " + std::string(session.wait_hint);
        session.io.set_status(text);
        told = true;
      } else {
        at_most(quiet_wait_ms - waited);
      }
    }
    if (deadline_ms >= 0) {
      const std::int64_t left = deadline_ms - session.io.now_ms();
      if (left <= 0) break;
      at_most(left);
    }
    // What was drawn since the display was last brought up to date is shown once the wait has
    // lasted out the lag allowed; an echo that comes sooner saves the redraw for the pause.
    const std::int64_t lag_left = session.shown_at_ms + lag_ms - session.io.now_ms();
    if (lag_left > 0) {
      at_most(lag_left);
      session.io.wait_unshown(session.channel.port, timeout_ms);
    } else {
      session.shown_at_ms = session.io.now_ms();  // shown as the wait begins
      session.io.wait(session.console, session.channel.port, timeout_ms);
    }
  }
  if (told) session.io.set_status(status_before);
  return byte;
}

}  // namespace vosklar
