#pragma once
// The whole program behind the fakes: a scripted keyboard and clock, a scripted tester on the
// line and a console the test reads back, as start-up finds it (not yet cleared).
#include "console/console.hpp"
#include "control/program.hpp"
#include "link/serial_channel.hpp"
#include "support/fakes.hpp"

namespace vosklar::testing {

struct ScriptedProgram {
  FakeIo io;
  ScriptedPort port{io};
  Console console = make_console(50);
  SerialChannel channel = make_channel(port, io);
  Program program{io, console, channel};
};

}  // namespace vosklar::testing
