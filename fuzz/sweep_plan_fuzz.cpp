// Any bytes as a --sweep plan: no crash and no undefined conversion for any text (a step of
// 1e-17 V counted once was one); a plan read has at most 2000 points, every value within its
// supply's bounds, starting at FROM and stepping towards TO, never beyond it.
#include <cstdint>
#include <string_view>

#include "plan/sweep_plan.hpp"
#include "property.hpp"
#include "setpoints/setpoints.hpp"

namespace {

using namespace vosklar;
using vosklar::fuzz::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const SweepPlanReading reading = parse_sweep_plan(text);
  if (!reading.error.empty()) return 0;
  const SweepPlan& plan = reading.plan;
  require(!plan.axes.empty() && plan.axes.size() <= 2, "one or two axes");
  require(plan.point_count() >= 1 && plan.point_count() <= max_sweep_points, "at most 2000 points");
  for (const SweepAxis& axis : plan.axes) {
    const SupplySetpoint& bounds = supply_info(axis.supply).start;
    require(!axis.values.empty() && axis.values.front() == axis.from, "the first value is FROM");
    for (std::size_t i = 0; i < axis.values.size(); ++i) {
      const float v = axis.values[i];
      require(v >= bounds.lower && v <= bounds.upper, "values within the supply's bounds");
      require(axis.to >= axis.from ? v <= axis.to : v >= axis.to, "never beyond TO");
      if (i > 0)
        require(axis.to > axis.from ? v > axis.values[i - 1] : v < axis.values[i - 1],
                "each value a step on from the one before");
    }
  }
  Setpoints base = built_in_setpoints();
  require(sweep_points(plan, base).size() == plan.point_count(), "one setpoint set a point");
  return 0;
}
