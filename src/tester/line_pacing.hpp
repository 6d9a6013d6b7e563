#pragma once
#include <cstdint>
#include <optional>

namespace vosklar {

// The tester's end of the line as time goes, apart from the descriptors that carry it: when the
// console hears what the tester sends behind a USB adapter, when the tester hears what the
// console sent, and when a console that went quiet on its DTR has gone. Times are
// microseconds on the caller's clock.
struct LinePacing {
  // --usb-latency-ms: a USB adapter at the console's end holds what it receives until its
  // latency timer, free-running from the start, next runs out; 0 passes each byte at once.
  std::int64_t usb_tick_us = 0;
  // A pseudo-terminal hands over the console's bytes the moment they are written; a serial
  // line takes a byte time for each. On a pseudo-terminal the tester hears them as the line
  // would deliver them.
  bool pace_inbound = true;
  double inbound_free_us = 0;

  // The last tick of the adapter's latency timer at or before `now_us`: what was due by then
  // is released.
  std::int64_t released_by(std::int64_t now_us) const;
  // The first tick at or after `due_us`, when a byte due then reaches the console.
  std::int64_t release_tick(std::int64_t due_us) const;
  // When the tester hears the next byte that arrived at `arrived_us`.
  std::int64_t heard_at(std::int64_t arrived_us);
};

// On a real port: a console that dropped its DTR (our DSR) for this long has gone for good.
inline constexpr std::int64_t console_closed_for_us = 5'000'000;

// What the tester knows of the console on a real port, from its DTR.
struct ConsoleWatch {
  bool seen = false;             // the console has raised DTR at least once
  std::int64_t away_since = -1;  // -1: the console is there, or never was
  // Takes the DTR as read at `now_us`; true once a console that was there has been away for
  // `console_closed_for_us`.
  bool closed(bool there, std::int64_t now_us);
};

// The sooner of two times, either of which may be none.
std::optional<std::int64_t> earliest(std::optional<std::int64_t> a, std::optional<std::int64_t> b);

}  // namespace vosklar
