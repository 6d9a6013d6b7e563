// Any sequence of key codes, applied to the line editor alone and then typed into the number
// entry on a console: the line never grows past 255 characters, the cursor stays within the
// line, a refused key changes nothing, and on the screen the cursor never leaves it.
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/fault.hpp"
#include "console/console.hpp"
#include "entry/setpoint_entry.hpp"
#include "link/serial_channel.hpp"
#include "link/session.hpp"
#include "property.hpp"
#include "setpoints/line_editor.hpp"

namespace {

using namespace vosklar;
using vosklar::fuzz::require;

// Two bytes a key: high byte 0 gives the character of the low byte, 1 the extended key of that
// scan code, anything else the 16 bits as they stand.
std::vector<KeyCode> keys_of(const std::uint8_t* data, std::size_t size) {
  std::vector<KeyCode> keys;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const int high = data[i];
    const int low = data[i + 1];
    if (high == 0)
      keys.push_back(static_cast<KeyCode>(low));
    else if (high == 1)
      keys.push_back(key::scan(low));
    else
      keys.push_back(static_cast<KeyCode>(static_cast<std::uint16_t>(high << 8 | low)));
  }
  return keys;
}

bool means_something(KeyCode key) {
  return (key >= 1 && key <= 255) || (key >= key::extended && key <= key::scan(255));
}

void edit_alone(const std::vector<KeyCode>& keys) {
  LineEditor editor;
  for (const KeyCode key : keys) {
    const LineEditor before = editor;
    const EditOutcome outcome = edit_key(editor, key);
    require(editor.line.size() <= max_line_length, "the line holds at most 255 characters");
    require(editor.cursor <= editor.line.size(), "the cursor stays within the line");
    require(outcome.accept == (key == key::enter), "Enter, and only Enter, accepts the line");
    require(outcome.break_out == (key == key::ctrl_c), "Ctrl+C, and only it, breaks out");
    if (outcome.beep)
      require(editor.line == before.line && editor.cursor == before.cursor,
              "a refused key leaves the line as it was");
    if (!means_something(key))
      require(editor.line == before.line && editor.cursor == before.cursor &&
                  editor.insert == before.insert && !outcome.beep,
              "a code that is no key does nothing");
    if (key >= 32 && key <= 255 && !outcome.beep)
      require(editor.cursor == before.cursor + 1 &&
                  static_cast<std::uint8_t>(editor.line[editor.cursor - 1]) == key,
              "a typed character stands before the cursor");
  }
}

struct OutOfKeys {};

// The keyboard of the entry: the keys of the input, then nothing more.
class ScriptedIo : public Io {
 public:
  ScriptedIo(const Console& console, const std::vector<KeyCode>& keys)
      : console_(console), keys_(keys) {}
  std::int64_t now_ms() override { return now_; }
  void sleep_ms(int ms) override { now_ += ms; }
  // The entry asks for every key with its cursor shown where the next character goes.
  KeyCode read_key() override {
    require(console_.row() >= 1 && console_.row() <= console_.rows(),
            "the cursor row is on the screen");
    require(console_.column() >= 1 && console_.column() <= Console::columns,
            "the cursor column is on the screen");
    if (next_ == keys_.size()) throw OutOfKeys{};
    return keys_[next_++];
  }
  void flush_keys() override {}
  void show(const Console&) override {}
  void wait(const Console&, const SerialPort*, int) override { ++now_; }
  void wait_unshown(const SerialPort*, int) override { ++now_; }
  void set_status(std::string_view) override {}
  std::string_view status() const override { return {}; }
  void write_plain(std::string_view) override {}
  bool redirected() const override { return false; }

 private:
  const Console& console_;
  const std::vector<KeyCode>& keys_;
  std::size_t next_ = 0;
  std::int64_t now_ = 0;
};

void type_into_entry(int rows, int row, int column, const std::vector<KeyCode>& keys) {
  Console console = make_console(rows);
  clear(console);
  move_to(console, row, column);
  SerialChannel channel;
  ScriptedIo io(console, keys);
  Session session{io, console, channel};
  try {
    for (;;) read_number(session);
  } catch (const OutOfKeys&) {
  } catch (const BreakRequest&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // The entry starting anywhere in the text area of a console from six rows up. The longest
  // line wraps onto five rows, so on these a line that scrolls the screen keeps its start on
  // it; the program's own screen needs 39 rows and starts every entry on row 6.
  const int rows = 6 + data[0] % 55;
  const int row = 1 + data[1] % (rows - 1);
  const int column = 1 + data[2] % Console::columns;
  const std::vector<KeyCode> keys = keys_of(data + 3, size - 3);
  edit_alone(keys);
  type_into_entry(rows, row, column, keys);
  return 0;
}
