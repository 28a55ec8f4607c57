#include "sim/energy.h"

#include "sim/board.h"
#include "sim/rtc.h"
#include "sim/world.h"
#include "sim/world_values.h"

#include <cmath>
#include <ctime>

using nlohmann::json;
using namespace board_fw;

namespace {

// The board's scales: volts and amperes per raw count.
constexpr double BATTERY_V_PER_COUNT = 0.016129032258064516;
constexpr double SOLAR_V_PER_COUNT = 0.03225806451612903;
constexpr double AMPS_PER_COUNT = 0.005040322581;

int64_t capacity_uah(const EnergyModel &m) { return m.capacity_mah * 1000; }

int64_t charge_of(const EnergyModel &m) { return m.charge_uah < 0 ? capacity_uah(m) : m.charge_uah; }

// What the charger lets in: the panel's current up to its setting, nothing
// with the charger off, no more than the load once the battery is full.
int64_t delivered_ma(const EnergyModel &m, const Board &b, int64_t sun_ma, int64_t draw_ma) {
  if (!(b.regs[REG_CHARGER] & CHARGER_ON)) return 0;
  const int64_t limit = int64_t(get_le16(b.regs, REG_CHARGE_CURRENT) * AMPS_PER_COUNT * 1000);
  int64_t in = sun_ma < limit ? sun_ma : limit;
  if (charge_of(m) >= capacity_uah(m) && in > draw_ma) in = draw_ma;
  return in;
}

int64_t draw_of(const EnergyModel &m) { return m.pi_up ? m.draw_up_ma : m.draw_asleep_ma; }

int64_t int_member(const json &j, const char *key, const std::string &where, long long lo, long long hi,
                   int64_t fallback) {
  const json *v = member(j, key);
  return v ? get_int(*v, where + "." + key, lo, hi) : fallback;
}

}  // namespace

EnergyModel energy_from_json(const json &j) {
  const std::string where = "energy";
  get_object(j, where);
  EnergyModel m;
  m.present = true;
  m.capacity_mah = int_member(j, "capacity_mah", where, 1, 10000000, m.capacity_mah);
  if (const json *v = member(j, "curve")) {
    get_array(*v, where + ".curve");
    m.curve.clear();
    for (size_t i = 0; i < v->size(); i++) {
      const std::string w = where + ".curve[" + std::to_string(i) + "]";
      const json &p = get_array((*v)[i], w);
      if (p.size() != 2) bad_value(w, "must be [percent, centivolts]");
      const int pct = int(get_int(p[0], w + "[0]", 0, 100));
      const int cv = int(get_int(p[1], w + "[1]", 0, 6000));
      if (!m.curve.empty() && pct <= m.curve.back().first) bad_value(w, "percent must rise from point to point");
      m.curve.emplace_back(pct, cv);
    }
    if (m.curve.empty() || m.curve.front().first != 0 || m.curve.back().first != 100)
      bad_value(where + ".curve", "must run from 0 to 100 percent");
  }
  m.draw_up_ma = int_member(j, "draw_up_ma", where, 0, 100000, m.draw_up_ma);
  m.draw_asleep_ma = int_member(j, "draw_asleep_ma", where, 0, 100000, m.draw_asleep_ma);
  m.panel_peak_ma = int_member(j, "panel_peak_ma", where, 0, 100000, m.panel_peak_ma);
  if (const json *v = member(j, "sky")) {
    get_array(*v, where + ".sky");
    m.sky.clear();
    for (size_t i = 0; i < v->size(); i++)
      m.sky.push_back(int(get_int((*v)[i], where + ".sky[" + std::to_string(i) + "]", 0, 100)));
    if (m.sky.empty()) bad_value(where + ".sky", "must hold at least one day");
  }
  m.sky_from_unix_s = int_member(j, "sky_from_unix_s", where, -62135596800LL, 253402300799LL, m.sky_from_unix_s);
  m.brownout_cv = int(int_member(j, "brownout_cv", where, 0, 6000, m.brownout_cv));
  m.panel_cv = int(int_member(j, "panel_cv", where, 0, 3300, m.panel_cv));
  m.charge_uah = int_member(j, "charge_uah", where, 0, capacity_uah(m), capacity_uah(m));
  if (const json *v = member(j, "pi")) {
    const std::string pi = get_string(*v, where + ".pi");
    if (pi != "up" && pi != "off") bad_value(where + ".pi", "must be \"up\" or \"off\"");
    m.pi_up = pi == "up";
  }
  m.up_s = int_member(j, "up_s", where, 0, INT64_MAX, 0);
  m.full_asleep_s = int_member(j, "full_asleep_s", where, 0, INT64_MAX, 0);
  m.brownouts = int_member(j, "brownouts", where, 0, INT64_MAX, 0);
  return m;
}

json energy_to_json(const EnergyModel &m) {
  json curve = json::array();
  for (const auto &[pct, cv] : m.curve) curve.push_back({pct, cv});
  return {{"capacity_mah", m.capacity_mah},
          {"curve", curve},
          {"draw_up_ma", m.draw_up_ma},
          {"draw_asleep_ma", m.draw_asleep_ma},
          {"panel_peak_ma", m.panel_peak_ma},
          {"sky", m.sky},
          {"sky_from_unix_s", m.sky_from_unix_s},
          {"brownout_cv", m.brownout_cv},
          {"panel_cv", m.panel_cv},
          {"charge_uah", charge_of(m)},
          {"pi", m.pi_up ? "up" : "off"},
          {"up_s", m.up_s},
          {"full_asleep_s", m.full_asleep_s},
          {"brownouts", m.brownouts}};
}

int64_t energy_sun_ma(const EnergyModel &m, int64_t unix_s) {
  int64_t days = unix_s - m.sky_from_unix_s;
  days = days < 0 ? 0 : days / 86400;
  const int sky = m.sky[size_t(days % int64_t(m.sky.size()))];
  const time_t t = time_t(unix_s);
  struct tm tm;
  localtime_r(&t, &tm);
  const double hour = tm.tm_hour + tm.tm_min / 60.0 + tm.tm_sec / 3600.0;
  if (hour <= 6 || hour >= 18) return 0;
  return int64_t(double(m.panel_peak_ma) * sky / 100.0 * std::sin(M_PI * (hour - 6) / 12));
}

int energy_battery_cv(const EnergyModel &m) {
  const double pct = 100.0 * double(charge_of(m)) / double(capacity_uah(m));
  for (size_t i = 1; i < m.curve.size(); i++) {
    const auto &[p0, v0] = m.curve[i - 1];
    const auto &[p1, v1] = m.curve[i];
    if (pct <= p1) return int(std::lround(v0 + (v1 - v0) * (pct - p0) / (p1 - p0)));
  }
  return m.curve.back().second;
}

void energy_show(const EnergyModel &m, Board &b, int64_t unix_s) {
  const int64_t sun = energy_sun_ma(m, unix_s);
  put_le16(b.regs, REG_BATTERY_V, unsigned(energy_battery_cv(m) / 100.0 / BATTERY_V_PER_COUNT));
  put_le16(b.regs, REG_SOLAR_V, sun > 0 ? unsigned(m.panel_cv / 100.0 / SOLAR_V_PER_COUNT) : 0);
  put_le16(b.regs, REG_SOLAR_CURRENT, unsigned(double(delivered_ma(m, b, sun, draw_of(m))) / 1000.0 / AMPS_PER_COUNT));
}

const char *energy_event_name(EnergyEvent e) {
  switch (e) {
    case EnergyEvent::WokeRtc: return "woke rtc";
    case EnergyEvent::WokeBattery: return "woke battery";
    case EnergyEvent::WokeSolar: return "woke solar";
    case EnergyEvent::Cut: return "power cut";
    case EnergyEvent::Brownout: return "brown-out";
    case EnergyEvent::None: break;
  }
  return "";
}

EnergyEvent energy_step(EnergyModel &m, Board &b, bool alarm_rose, int64_t unix_s, int64_t dt_s) {
  const int before_cv = energy_battery_cv(m);
  const unsigned before_solar = get_le16(b.regs, REG_SOLAR_V);
  // The middle of the step stands for all of it.
  const int64_t sun = energy_sun_ma(m, unix_s - dt_s / 2);
  const int64_t draw = draw_of(m);
  const int64_t in = delivered_ma(m, b, sun, draw);
  int64_t charge = charge_of(m) + (in - draw) * 1000 * dt_s / 3600;
  if (charge > capacity_uah(m)) charge = capacity_uah(m);
  if (charge < 0) charge = 0;
  m.charge_uah = charge;
  if (m.pi_up) m.up_s += dt_s;
  else if (charge >= capacity_uah(m) && sun > in) m.full_asleep_s += dt_s;
  energy_show(m, b, unix_s);
  const int after_cv = energy_battery_cv(m);

  if (m.pi_up) {
    if (after_cv < m.brownout_cv) {
      m.pi_up = false;
      m.brownouts++;
      b.pending = nullptr;
      return EnergyEvent::Brownout;
    }
    return EnergyEvent::None;
  }
  const uint8_t sources = b.regs[REG_WAKE_SOURCES];
  const uint8_t wake_rtc = 0x01, wake_solar = 0x02, wake_battery = 0x04;
  if ((sources & wake_rtc) && alarm_rose) {
    m.pi_up = true;
    return EnergyEvent::WokeRtc;
  }
  const int battery_wake_cv = int(get_le16(b.regs, REG_BATTERY_WAKE_V) * BATTERY_V_PER_COUNT * 100 + 0.5);
  if ((sources & wake_battery) && before_cv < battery_wake_cv && after_cv >= battery_wake_cv) {
    m.pi_up = true;
    return EnergyEvent::WokeBattery;
  }
  const unsigned solar_wake = get_le16(b.regs, REG_SOLAR_WAKE_V), after_solar = get_le16(b.regs, REG_SOLAR_V);
  if ((sources & wake_solar) && before_solar < solar_wake && after_solar >= solar_wake) {
    m.pi_up = true;
    return EnergyEvent::WokeSolar;
  }
  return EnergyEvent::None;
}
