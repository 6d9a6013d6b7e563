#include "tester/tester_behaviour.hpp"

#include <array>

namespace vosklar {

namespace {

using B = TesterBehaviour;

constexpr std::array<TesterBehaviourInfo, 11> behaviour_table{{
    {B::normal, "normal", false, false, "echoes every byte and answers every frame"},
    {B::no_echo, "no-echo", false, false, "never echoes a byte"},
    {B::no_dsr, "no-dsr", true, false, "never raises DSR"},
    {B::drop_cts, "drop-cts", true, false, "drops CTS after the 9th byte of a frame"},
    {B::short_reply, "short-reply", false, false, "cuts every reply to 10 characters"},
    {B::flood, "flood", false, false, "sends 612 bytes after every frame"},
    {B::line_fault, "line-fault", false, true, "sends every reply with a line fault"},
    {B::percent, "percent", false, false, "puts \"%\" at the start of field 3"},
    {B::gone, "gone", false, false, "goes away after echoing the first frame"},
    {B::ansi, "ansi", false, false, "puts ESC [2J and a form feed into every reply"},
    {B::oversize, "oversize", false, false, "measures values too big for the screen's fields"},
}};

}  // namespace

std::span<const TesterBehaviourInfo> tester_behaviours() { return behaviour_table; }

const TesterBehaviourInfo& behaviour_info(TesterBehaviour behaviour) {
  for (const auto& info : behaviour_table) {
    if (info.behaviour == behaviour) return info;
  }
  return behaviour_table.front();
}

std::optional<TesterBehaviour> parse_tester_behaviour(std::string_view name) {
  for (const auto& info : behaviour_table) {
    if (info.name == name) return info.behaviour;
  }
  return std::nullopt;
}

}  // namespace vosklar
