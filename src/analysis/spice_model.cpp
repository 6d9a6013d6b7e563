#include "analysis/spice_model.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <optional>
#include <span>
#include <vector>

namespace vosklar {

namespace {

// SPICE counts amperes; the law's perveances count milliamperes.
constexpr double ma_per_ampere = 1000.0;
// The grid's current path of published models: this resistance in series with a diode.
constexpr double grid_ohms = 2000.0;

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// A comment line holds nothing that could end it or start a card.
std::string comment_text(const std::string& text) {
  std::string out;
  for (char c : text) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
  return out;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && blank(line[at])) ++at;
    const std::size_t start = at;
    while (at < line.size() && !blank(line[at])) ++at;
    if (at > start) words.emplace_back(line.substr(start, at - start));
  }
  return words;
}

// The scale of a SPICE number's suffix (1k, 2.5MEG, 10m, 2.3P), read in upper case; 1 for none,
// none for a suffix SPICE does not know.
std::optional<double> suffix_scale(std::string_view suffix) {
  if (suffix.empty()) return 1.0;
  const std::pair<const char*, double> scales[] = {
      {"MEG", 1e6}, {"MIL", 25.4e-6}, {"T", 1e12}, {"G", 1e9},   {"K", 1e3},
      {"M", 1e-3},  {"U", 1e-6},      {"N", 1e-9}, {"P", 1e-12}, {"F", 1e-15}};
  for (const auto& [name, scale] : scales)
    if (suffix.starts_with(name)) return scale;
  // A unit without a scale: 10V, 5OHM.
  if (suffix.front() >= 'A' && suffix.front() <= 'Z') return 1.0;
  return std::nullopt;
}

// The cards of a SPICE text as SPICE reads them: a "*" line is a comment, ";" and "$" (at a
// line's start or after a blank) start one, a "+" line continues the card before it; blanks
// around "=" go, so that "MU = 100" is one word. In upper case: SPICE's names know no case.
struct Card {
  std::string text;      // upper case
  std::string original;  // as written, for the names the messages quote
};

std::vector<Card> cards_of(std::string_view text) {
  std::vector<Card> cards;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string line(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (const std::size_t semicolon = line.find(';'); semicolon != std::string::npos)
      line.erase(semicolon);
    for (std::size_t at = 0; at < line.size(); ++at)
      if (line[at] == '$' && (at == 0 || blank(line[at - 1]))) {
        line.erase(at);
        break;
      }
    for (char& c : line)
      if (c == '\r') c = ' ';
    std::size_t first = 0;
    while (first < line.size() && blank(line[first])) ++first;
    if (first == line.size() || line[first] == '*') continue;
    std::string joined;
    for (std::size_t at = first; at < line.size(); ++at) {
      if (line[at] == '=') {
        while (!joined.empty() && blank(joined.back())) joined.pop_back();
        joined += '=';
        while (at + 1 < line.size() && blank(line[at + 1])) ++at;
        continue;
      }
      joined += line[at];
    }
    if (joined.front() == '+') {
      if (!cards.empty()) {
        cards.back().original += " " + joined.substr(1);
        cards.back().text = upper(cards.back().original);
      }
      continue;
    }
    cards.push_back({upper(joined), joined});
  }
  return cards;
}

// A behavioural source: a voltage (E ... VALUE=, B ... V=) or a current (G ... VALUE=, B ... I=)
// between two nodes, its expression as written.
struct Source {
  std::string name;
  std::string plus, minus;
  std::string expression;
  bool current = false;
};

// An expression as SPICE writes it, {...} or '...', without its braces, quotes and blanks.
std::string unbraced(std::string_view expression) {
  std::string compact;
  for (char c : expression)
    if (!blank(c) && c != '{' && c != '}' && c != '\'' && c != '"') compact += c;
  return compact;
}

std::optional<Source> source_of(const std::string& card) {
  const std::vector<std::string> words = words_of(card);
  if (words.size() < 4) return std::nullopt;
  const char kind = words[0].front();
  if (kind != 'E' && kind != 'G' && kind != 'B') return std::nullopt;
  // What follows the two nodes, blanks and all.
  std::size_t at = 0;
  for (int word = 0; word < 3; ++word) {
    at = card.find(words[static_cast<std::size_t>(word)], at) +
         words[static_cast<std::size_t>(word)].size();
  }
  std::string rest = card.substr(at);
  std::string expression;
  bool current = kind == 'G';
  const std::size_t start = rest.find_first_not_of(" \t");
  if (start == std::string::npos) return std::nullopt;
  rest = rest.substr(start);
  if (kind == 'B') {
    if (rest.starts_with("V=")) {
      expression = rest.substr(2);
    } else if (rest.starts_with("I=")) {
      expression = rest.substr(2);
      current = true;
    } else {
      return std::nullopt;
    }
  } else {
    if (!rest.starts_with("VALUE")) return std::nullopt;
    expression = rest.substr(rest.starts_with("VALUE=") ? 6 : 5);
  }
  return Source{words[0], words[1], words[2], unbraced(expression), current};
}

// The voltages a probe puts on the subcircuit's nodes, and the text that gives the others.
struct Circuit {
  std::map<std::string, std::string> params;  // name -> its value's text
  std::vector<Source> sources;
  std::map<std::string, double> pins;  // the subcircuit's own nodes at the probe's voltages
};

// Evaluates a behavioural expression as SPICE does, with the few functions Koren's models use.
class Evaluator {
 public:
  Evaluator(const Circuit& circuit, int depth) : circuit_(circuit), depth_(depth) {}

  double evaluate(std::string_view text, std::string& error) {
    text_ = text;
    at_ = 0;
    const double value = sum();
    if (error_.empty() && at_ != text_.size())
      error_ = "\"" + std::string(text_.substr(at_)) + "\" in an expression";
    if (!error_.empty()) error = error_;
    return value;
  }

  double node(const std::string& name) {
    if (name == "0" || name == "GND") return 0;
    if (const auto pin = circuit_.pins.find(name); pin != circuit_.pins.end()) return pin->second;
    for (const Source& source : circuit_.sources) {
      if (source.current || source.minus != "0" || source.plus != name) continue;
      return nested(source.expression);
    }
    fail("V(" + name + "): no node the law's sources give");
    return 0;
  }

  double param(const std::string& name) {
    const auto value = circuit_.params.find(name);
    if (value == circuit_.params.end()) {
      fail("\"" + name + "\": no parameter of the subcircuit");
      return 0;
    }
    return nested(value->second);
  }

 private:
  double nested(const std::string& text) {
    // A node or parameter defined by itself, or through a long chain, is no law.
    if (depth_ > 16) {
      fail("a parameter or node defined by itself");
      return 0;
    }
    Evaluator inner(circuit_, depth_ + 1);
    std::string error;
    const double value = inner.evaluate(text, error);
    if (!error.empty()) fail(error);
    return value;
  }

  void fail(std::string what) {
    if (error_.empty()) error_ = std::move(what);
    at_ = text_.size();
  }

  bool take(std::string_view token) {
    if (text_.substr(at_).starts_with(token)) {
      at_ += token.size();
      return true;
    }
    return false;
  }

  double sum() {
    double value = product();
    for (;;) {
      if (take("+"))
        value += product();
      else if (take("-"))
        value -= product();
      else
        return value;
    }
  }

  double product() {
    double value = unary();
    for (;;) {
      if (text_.substr(at_).starts_with("**")) return value;
      if (take("*"))
        value *= unary();
      else if (take("/"))
        value /= unary();
      else
        return value;
    }
  }

  // Every nesting of an expression passes here: a file of a thousand "(" is refused, not
  // followed down the stack.
  double unary() {
    if (++nesting_ > most_nesting) {
      fail("an expression nested too deep");
      return 0;
    }
    double value = 0;
    if (take("-"))
      value = -unary();
    else if (take("+"))
      value = unary();
    else
      value = power();
    --nesting_;
    return value;
  }

  double power() {
    const double base = primary();
    if (take("^") || take("**")) return std::pow(base, unary());
    return base;
  }

  std::string name() {
    const std::size_t start = at_;
    while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) ||
                                  text_[at_] == '_' || text_[at_] == '.'))
      ++at_;
    return std::string(text_.substr(start, at_ - start));
  }

  double primary() {
    if (at_ >= text_.size()) {
      fail("an expression that ends too soon");
      return 0;
    }
    if (take("(")) {
      const double value = sum();
      if (!take(")")) fail("a \"(\" without its \")\"");
      return value;
    }
    const char c = text_[at_];
    if ((c >= '0' && c <= '9') || c == '.') return literal();
    const std::string word = name();
    if (word.empty()) {
      fail("\"" + std::string(text_.substr(at_)) + "\" in an expression");
      return 0;
    }
    if (!take("(")) return param(word);
    if (word == "V") {
      const std::size_t close = text_.find(')', at_);
      if (close == std::string_view::npos) {
        fail("V( without its )");
        return 0;
      }
      const std::string_view nodes = text_.substr(at_, close - at_);
      at_ = close + 1;
      const std::size_t comma = nodes.find(',');
      if (comma == std::string_view::npos) return node(std::string(nodes));
      return node(std::string(nodes.substr(0, comma))) - node(std::string(nodes.substr(comma + 1)));
    }
    std::vector<double> args{sum()};
    while (take(",")) args.push_back(sum());
    if (!take(")")) fail("a \"(\" without its \")\"");
    return call(word, args);
  }

  double literal() {
    double value = 0;
    const char* begin = text_.data() + at_;
    const auto [end, error] = std::from_chars(begin, text_.data() + text_.size(), value);
    if (error != std::errc{}) {
      fail("a number SPICE does not read");
      return 0;
    }
    at_ += static_cast<std::size_t>(end - begin);
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= 'A' && text_[at_] <= 'Z') ++at_;
    const std::optional<double> scale = suffix_scale(text_.substr(start, at_ - start));
    if (!scale) fail("a number SPICE does not read");
    return value * scale.value_or(1);
  }

  double call(const std::string& function, const std::vector<double>& a) {
    const auto need = [&](std::size_t count) {
      if (a.size() == count) return true;
      fail(function + "() with " + std::to_string(a.size()) + " arguments");
      return false;
    };
    if (function == "PWR" && need(2)) return std::pow(std::fabs(a[0]), a[1]);
    if (function == "PWRS" && need(2))
      return std::copysign(std::pow(std::fabs(a[0]), a[1]), a[0]) * (a[0] != 0);
    if ((function == "POW" || function == "PWRSIGN") && need(2)) return std::pow(a[0], a[1]);
    if ((function == "LOG" || function == "LN") && need(1)) return std::log(a[0]);
    if (function == "EXP" && need(1)) return std::exp(a[0]);
    if (function == "SQRT" && need(1)) return std::sqrt(a[0]);
    if ((function == "ATAN" || function == "ARCTAN") && need(1)) return std::atan(a[0]);
    if (function == "ABS" && need(1)) return std::fabs(a[0]);
    if (function == "URAMP" && need(1)) return std::max(a[0], 0.0);
    if ((function == "U" || function == "STP") && need(1)) return a[0] > 0 ? 1.0 : 0.0;
    if ((function == "SGN" || function == "SIGN") && need(1)) return (a[0] > 0) - (a[0] < 0);
    if (function == "MAX" && need(2)) return std::max(a[0], a[1]);
    if (function == "MIN" && need(2)) return std::min(a[0], a[1]);
    if (error_.empty()) fail(function + "(): no function of Koren's models");
    return 0;
  }

  const Circuit& circuit_;
  int depth_;
  std::string_view text_;
  std::size_t at_ = 0;
  int nesting_ = 0;
  std::string error_;
  static constexpr int most_nesting = 200;
};

// The voltages at which the file's currents are held against each published form: a spread of
// anode and screen voltages, below and above a pentode's knee, each with a grid voltage this
// share of the way to cut-off, so that the valve conducts whatever its mu.
struct Probe {
  double anode, screen, toward_cutoff;
};
constexpr Probe triode_probes[] = {
    {250, 0, 0.5}, {100, 0, 0.2}, {300, 0, 0.7}, {40, 0, 0}, {180, 0, 0.4}};
constexpr Probe pentode_probes[] = {
    {250, 250, 0.5}, {30, 250, 0.5}, {8, 200, 0.3}, {120, 150, 0.2}, {300, 280, 0.7}};

double probe_grid(const Probe& probe, double mu) {
  return -probe.toward_cutoff * (probe.screen > 0 ? probe.screen : probe.anode) / mu;
}

// The file's currents (mA) at a probe: the sources from anode (and screen) to cathode.
struct FileCurrents {
  double anode_ma = 0, screen_ma = 0;
  std::string error;
};

FileCurrents file_currents(Circuit& circuit, const std::vector<std::string>& pins,
                           const Probe& probe, double grid) {
  const bool pentode = pins.size() == 4;
  const std::string& anode = pins.front();
  const std::string& cathode = pins.back();
  circuit.pins = {{anode, probe.anode}, {cathode, 0}};
  circuit.pins[pins[pentode ? 2 : 1]] = grid;
  if (pentode) circuit.pins[pins[1]] = probe.screen;
  FileCurrents out;
  for (const Source& source : circuit.sources) {
    if (!source.current) continue;
    double sign = 0;
    double* into = nullptr;
    for (const auto& [electrode, total] :
         {std::pair{&anode, &out.anode_ma}, {pentode ? &pins[1] : nullptr, &out.screen_ma}}) {
      if (!electrode) continue;
      if (source.plus == *electrode && source.minus == cathode) sign = 1;
      if (source.minus == *electrode && source.plus == cathode) sign = -1;
      if (sign != 0) {
        into = total;
        break;
      }
    }
    if (!into) continue;
    Evaluator evaluator(circuit, 0);
    const double amperes = evaluator.evaluate(source.expression, out.error);
    if (!out.error.empty()) {
      out.error = source.name + ": " + out.error;
      return out;
    }
    *into += sign * amperes * ma_per_ampere;
  }
  return out;
}

bool close_to(double file, double law) {
  return std::isfinite(file) && std::fabs(file - law) <= 1e-6 * std::max(std::fabs(law), 1e-6);
}

// The published forms the law may take, as the laws they are: a triode's current is
// (PWR+PWRS)/KG1 (2 E1^ex/KG1) or half of it (E1^ex/KG1); a pentode's knee is ATAN or 2/pi ATAN
// times either, with or without this program's pull and catch, its screen plain or rounded off.
std::vector<ValveLaw> published_forms(ValveLaw law) {
  std::vector<ValveLaw> forms;
  if (law.kind == ValveKind::triode) {
    for (double share : {2.0, 1.0}) {
      ValveLaw form = law;
      form.kg1 = law.kg1 / share;
      forms.push_back(form);
    }
    return forms;
  }
  for (double share : {std::numbers::pi, 2.0, std::numbers::pi / 2, 1.0})
    for (bool extras : {false, true})
      for (bool plain : {true, false}) {
        ValveLaw form = law;
        form.kg1 = law.kg1 / share;
        form.anode_pull_volts = extras ? pentode_anode_pull_volts : 0;
        form.screen_catch = extras ? pentode_screen_catch : 0;
        form.plain_screen = plain;
        forms.push_back(form);
      }
  return forms;
}

}  // namespace

double published_kg1(const ValveLaw& law) {
  return law.kg1 * ma_per_ampere * (law.kind == ValveKind::pentode ? std::numbers::pi : 2.0);
}

double published_kg2(const ValveLaw& law) { return law.kg2 * ma_per_ampere; }

SpiceReading read_spice_law(std::string_view text) {
  SpiceReading reading;
  const std::vector<Card> cards = cards_of(text);
  std::size_t first = 0;
  while (first < cards.size() && !cards[first].text.starts_with(".SUBCKT")) ++first;
  if (first == cards.size()) {
    reading.error = "no .SUBCKT in it";
    return reading;
  }
  const std::vector<std::string> words = words_of(cards[first].text);
  const std::vector<std::string> written = words_of(cards[first].original);
  if (words.size() > 1) reading.name = written[1];
  Circuit circuit;
  std::vector<std::string> pins;
  bool params = false;
  for (std::size_t i = 2; i < words.size(); ++i) {
    std::string word = words[i];
    if (word.starts_with("PARAMS:")) {
      params = true;
      word.erase(0, 7);
    }
    const std::size_t equals = word.find('=');
    if (equals != std::string::npos) {
      params = true;
      circuit.params[word.substr(0, equals)] = unbraced(word.substr(equals + 1));
    } else if (!params) {
      pins.push_back(word);
    }
  }
  if (pins.size() != 3 && pins.size() != 4) {
    reading.error = "subcircuit " + reading.name + " has " + std::to_string(pins.size()) +
                    " nodes: a triode has 3 (P G K), a pentode 4 (P G2 G K)";
    return reading;
  }
  for (std::size_t i = first + 1; i < cards.size() && !cards[i].text.starts_with(".ENDS"); ++i) {
    if (cards[i].text.starts_with(".PARAM"))
      for (const std::string& word : words_of(cards[i].text))
        if (const std::size_t equals = word.find('='); equals != std::string::npos)
          circuit.params[word.substr(0, equals)] = unbraced(word.substr(equals + 1));
    if (std::optional<Source> source = source_of(cards[i].text))
      circuit.sources.push_back(std::move(*source));
  }

  const bool pentode = pins.size() == 4;
  std::optional<double> mu, ex, kp, kvb, kg1, kg2;
  const std::pair<const char*, std::optional<double>*> names[] = {
      {"MU", &mu}, {"EX", &ex}, {"KP", &kp}, {"KVB", &kvb}, {"KG1", &kg1}, {"KG2", &kg2}};
  for (const auto& [name, value] : names) {
    if (!pentode && std::string_view(name) == "KG2") continue;
    std::string error;
    if (circuit.params.contains(name)) {
      Evaluator evaluator(circuit, 0);
      *value = evaluator.evaluate(circuit.params.at(name), error);
    }
    if (!error.empty() || !*value || !(**value > 0) || !std::isfinite(**value)) {
      reading.error =
          "subcircuit " + reading.name + " has no positive " + name + " among its PARAMS";
      return reading;
    }
  }
  const ValveLaw named{pentode ? ValveKind::pentode : ValveKind::triode,
                       *mu,
                       *ex,
                       *kp,
                       *kvb,
                       *kg1 / ma_per_ampere,
                       pentode ? *kg2 / ma_per_ampere : 0};

  // The currents the file's own sources give at each probe, held against each published form.
  std::vector<FileCurrents> measured;
  const std::span<const Probe> probes =
      pentode ? std::span<const Probe>(pentode_probes) : std::span<const Probe>(triode_probes);
  for (const Probe& probe : probes) {
    measured.push_back(file_currents(circuit, pins, probe, probe_grid(probe, named.mu)));
    if (!measured.back().error.empty()) {
      reading.error = "subcircuit " + reading.name + ": " + measured.back().error;
      return reading;
    }
  }
  for (const ValveLaw& form : published_forms(named)) {
    bool fits = true;
    for (std::size_t i = 0; i < probes.size() && fits; ++i) {
      const LawCurrents law =
          law_currents(form, probes[i].anode, probes[i].screen, probe_grid(probes[i], named.mu));
      fits = close_to(measured[i].anode_ma, law.anode_ma) &&
             (!pentode || close_to(measured[i].screen_ma, law.screen_ma));
    }
    if (fits) {
      reading.law = form;
      return reading;
    }
  }
  reading.error = "subcircuit " + reading.name + ": its current sources from " +
                  (pentode ? "anode and screen" : "anode") +
                  " to cathode are not Koren's law with its PARAMS in a published form";
  return reading;
}

std::string spice_name(const std::string& valve) {
  std::string name;
  for (char c : valve) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') name += c;
  }
  return name.empty() ? "VALVE" : name;
}

std::string spice_subcircuit(const ValveLaw& law, const SpiceNotes& notes) {
  const bool pentode = law.kind == ValveKind::pentode;
  const std::string name = spice_name(notes.valve);
  const Capacitances& c = notes.capacitances;
  const bool capacitances = c.grid_cathode_pf || c.grid_anode_pf || c.anode_cathode_pf;
  std::string deck;
  deck += "* " + name + ": Koren's " + (pentode ? "pentode" : "triode") +
          " law fitted by vosklar to a measured family\n";
  deck += "* valve " + comment_text(notes.valve.empty() ? "not named" : notes.valve);
  if (!notes.label.empty()) deck += ", label " + comment_text(notes.label);
  deck += "\n";
  if (!notes.date.empty()) deck += "* measured " + comment_text(notes.date) + "\n";
  if (!notes.source.empty()) deck += "* from " + comment_text(notes.source) + "\n";
  deck += "* rms error " + number(notes.rms_percent) + " % of the largest anode current\n";
  deck += std::string("* nodes: ") +
          (pentode ? "P G2 G K (anode, screen, grid, cathode)" : "P G K (anode, grid, cathode)") +
          "\n";
  deck += "* KG1 and KG2 as published Koren models have them (V^EX/A)";
  deck += capacitances ? "; capacitances from the valve list's data sheet\n"
                       : "; no capacitances: the valve list gives none for it\n";
  deck += ".SUBCKT " + name + (pentode ? " P G2 G K" : " P G K") + "\n";
  deck += "+ PARAMS: MU=" + number(law.mu) + " EX=" + number(law.ex) +
          " KG1=" + number(published_kg1(law));
  if (pentode) deck += " KG2=" + number(published_kg2(law));
  deck += " KP=" + number(law.kp) + " KVB=" + number(law.kvb) + " RGI=" + number(grid_ohms) + "\n";
  if (capacitances) {
    deck += "+";
    for (const auto& [param, pf] : {std::pair{"CCG", c.grid_cathode_pf},
                                    {"CGP", c.grid_anode_pf},
                                    {"CCP", c.anode_cathode_pf}})
      if (pf) deck += std::string(" ") + param + "=" + number(*pf) + "P";
    deck += "\n";
  }
  // The space charge E1 and the current it lets through, 2 E1^EX / KG1 where E1 is positive
  // and 0 where it is not (a valve cut off or reversed takes none): the published
  // (PWR+PWRS)(E1, EX) / KG1 without PWRS, which plain ngspice lacks.
  if (pentode) {
    deck += "E1 E1 0 VALUE={V(G2,K)/KP*LOG(1+EXP(KP*(1/MU+V(G,K)/MAX(V(G2,K),1E-6))))}\n";
  } else {
    deck += "E1 E1 0 VALUE={V(P,K)/KP*LOG(1+EXP(KP*(1/MU+V(G,K)/SQRT(KVB+V(P,K)*V(P,K)))))}\n";
  }
  deck += "RE1 E1 0 1G\n";
  const std::string drive = "2*PWR(MAX(V(E1),0),EX)/KG1";
  if (pentode) {
    // The knee, ATAN as published; beyond it the anode's slow pull, below it the screen's
    // catch of what the anode misses.
    const std::string knee = "ATAN(MAX(V(P,K),0)/KVB)";
    std::string anode = drive + "*" + knee;
    if (law.anode_pull_volts > 0)
      anode += "*(1+MAX(V(P,K),0)/" + number(law.anode_pull_volts) + ")";
    deck += "G1 P K VALUE={" + anode + "}\n";
    std::string screen =
        law.plain_screen ? "PWR(MAX(V(G,K)+V(G2,K)/MU,0),EX)/KG2" : "PWR(MAX(V(E1),0),EX)/KG2";
    if (law.screen_catch > 0)
      screen += "+" + drive + "*" + number(law.screen_catch) + "*(1.570796327-" + knee + ")";
    deck += "G2 G2 K VALUE={" + screen + "}\n";
  } else {
    deck += "G1 P K VALUE={" + drive + "}\n";
  }
  // A path from anode to cathode however the valve is wired (a mu-follower's floating node);
  // 100G where published models have 1G, whose 0.3 uA at 300 V would be a fifth of a percent of
  // a 12AX7's current at -3 V.
  deck += "RCP P K 100G\n";
  if (c.grid_cathode_pf) deck += "C1 G K {CCG}\n";
  if (c.grid_anode_pf) deck += "C2 G P {CGP}\n";
  if (c.anode_cathode_pf) deck += "C3 P K {CCP}\n";
  // The grid's current once it goes positive.
  deck += "R1 G GI {RGI}\n";
  deck += "D1 GI K DX\n";
  deck += ".MODEL DX D(IS=1N RS=1 CJO=10PF TT=1N)\n";
  deck += ".ENDS " + name + "\n";
  return deck;
}

}  // namespace vosklar
