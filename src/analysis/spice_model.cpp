#include "analysis/spice_model.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

namespace vosklar {

namespace {

// SPICE counts amperes; the law's perveances count milliamperes.
constexpr double ma_per_ampere = 1000.0;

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

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > start) words.push_back(line.substr(start, at - start));
  }
  return words;
}

// A SPICE number: digits with an optional scale suffix (1k, 2.5MEG, 10m).
std::optional<double> spice_number(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end == text.data()) return std::nullopt;
  const std::string suffix = upper(text.substr(static_cast<std::size_t>(end - text.data())));
  const std::pair<const char*, double> scales[] = {{"MEG", 1e6}, {"T", 1e12},  {"G", 1e9},
                                                   {"K", 1e3},   {"M", 1e-3},  {"U", 1e-6},
                                                   {"N", 1e-9},  {"P", 1e-12}, {"F", 1e-15}};
  if (suffix.empty()) return value;
  for (const auto& [name, scale] : scales)
    if (suffix.starts_with(name)) return value * scale;
  return std::nullopt;
}

}  // namespace

SpiceReading read_spice_law(std::string_view text) {
  SpiceReading reading;
  // The subcircuit's first card and its continuation lines, joined.
  std::vector<std::string_view> words;
  bool inside = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!inside) {
      if (!upper(line).starts_with(".SUBCKT")) continue;
      inside = true;
      words = words_of(line);
      continue;
    }
    if (!line.starts_with('+')) break;
    for (std::string_view word : words_of(line.substr(1))) words.push_back(word);
  }
  if (!inside) {
    reading.error = "no .SUBCKT in it";
    return reading;
  }
  std::size_t nodes = 0;
  std::optional<double> mu, ex, kp, kvb, kg1, kg2;
  const std::pair<const char*, std::optional<double>*> names[] = {
      {"MU", &mu}, {"EX", &ex}, {"KP", &kp}, {"KVB", &kvb}, {"KG1", &kg1}, {"KG2", &kg2}};
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string word = upper(words[i]);
    if (i == 1) {
      reading.name = std::string(words[i]);
      continue;
    }
    const std::size_t equals = word.find('=');
    if (equals == std::string::npos) {
      if (word != "PARAMS:") ++nodes;
      continue;
    }
    for (const auto& [name, value] : names)
      if (word.substr(0, equals) == name)
        *value = spice_number(std::string_view(words[i]).substr(equals + 1));
  }
  if (nodes != 3 && nodes != 4) {
    reading.error = "subcircuit " + reading.name + " has " + std::to_string(nodes) +
                    " nodes: a triode has 3 (P G K), a pentode 4 (P G2 G K)";
    return reading;
  }
  const bool pentode = nodes == 4;
  for (const auto& [name, value] : names) {
    if (!pentode && std::string_view(name) == "KG2") continue;
    if (!*value || !(**value > 0) || !std::isfinite(**value)) {
      reading.error =
          "subcircuit " + reading.name + " has no positive " + name + " among its PARAMS";
      return reading;
    }
  }
  reading.law = {pentode ? ValveKind::pentode : ValveKind::triode,
                 *mu,
                 *ex,
                 *kp,
                 *kvb,
                 *kg1 / ma_per_ampere,
                 pentode ? *kg2 / ma_per_ampere : 0};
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
  deck += ".SUBCKT " + name + (pentode ? " P G2 G K" : " P G K") + "\n";
  deck += "+ PARAMS: MU=" + number(law.mu) + " EX=" + number(law.ex) + " KP=" + number(law.kp) +
          " KVB=" + number(law.kvb) + " KG1=" + number(law.kg1 * ma_per_ampere);
  if (pentode) deck += " KG2=" + number(law.kg2 * ma_per_ampere);
  deck += "\n";
  // The space charge E1. PWR of its positive part is E1^EX where E1 is positive and 0 where
  // it is not, so that a valve cut off or reversed takes no current; PWRS, the other common
  // way, is not among ngspice's functions.
  if (pentode) {
    deck += "E1 E1 0 VALUE={V(G2,K)/KP*LOG(1+EXP(KP*(1/MU+V(G,K)/MAX(V(G2,K),1E-6))))}\n";
  } else {
    deck += "E1 E1 0 VALUE={V(P,K)/KP*LOG(1+EXP(KP*(1/MU+V(G,K)/SQRT(KVB+V(P,K)*V(P,K)))))}\n";
  }
  deck += "RE1 E1 0 1G\n";
  const std::string drive = "PWR(MAX(V(E1),0),EX)";
  if (pentode) {
    // The knee: 0 at 0 V on the anode, 1 far above it; beyond it the anode's slow pull.
    const std::string knee = "2/3.14159265*ATAN(MAX(V(P,K),0)/KVB)";
    deck += "G1 P K VALUE={" + drive + "/KG1*" + knee + "*(1+MAX(V(P,K),0)/" +
            number(pentode_anode_pull_volts) + ")}\n";
    deck += "G2 G2 K VALUE={" + drive + "/KG2+" + drive + "/KG1*" + number(pentode_screen_catch) +
            "*(1-" + knee + ")}\n";
  } else {
    deck += "G1 P K VALUE={" + drive + "/KG1}\n";
  }
  deck += ".ENDS " + name + "\n";
  return deck;
}

}  // namespace vosklar
