// Packed BCD and the acceptance test of a wake-up time.
#include "rtc/chip.h"
#include "power/wake.h"

#include <gtest/gtest.h>

namespace {

TEST(RtcChip, bcd_encodes_and_decodes_two_digits) {
  struct Case {
    int value, byte;
  };
  for (Case c : {Case{0, 0x00}, Case{7, 0x07}, Case{10, 0x10}, Case{59, 0x59}, Case{99, 0x99}}) {
    EXPECT_EQ(bcd_encode(c.value), c.byte) << c.value;
    EXPECT_EQ(bcd_decode(c.byte), c.value) << c.value;
  }
}

TEST(RtcChip, bcd_decode_takes_nibbles_above_nine_at_face_value) {
  EXPECT_EQ(bcd_decode(0x1F), 25);
  EXPECT_EQ(bcd_decode(0xFF), 165);
}

RtcTime rtc_at(int year, int month, int day, int weekday, int hour, int minute, int second) {
  RtcTime t = {};
  t.year = year;
  t.month = month;
  t.day = day;
  t.weekday = weekday;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  return t;
}

TEST(WakeAlarm, a_request_is_accepted_as_soon_as_one_field_from_the_year_down_is_greater) {
  const RtcTime now = rtc_at(2024, 3, 5, 3, 10, 30, 50);
  struct Case {
    AlarmRequest request;
    bool accepted;
  };
  // second, minute, hour, weekday, day, month, years since 2000
  std::vector<Case> cases = {
      {{10, 31, 10, 3, 5, 3, 24}, true},   // minute greater
      {{50, 30, 10, 3, 5, 3, 24}, false},  // equal in every field
      {{49, 30, 10, 3, 5, 3, 24}, false},  // one second earlier
      {{51, 30, 10, 3, 5, 3, 24}, true},   // one second later
      {{0, 0, 0, 1, 1, 1, 25}, true},      // across New Year: only the year is greater
      {{0, 0, 0, 4, 1, 1, 24}, true},      // weekday greater, all else smaller
      {{59, 59, 23, 7, 31, 12, 23}, true}, // a year earlier, but the month is greater
      {{0, 0, 0, 1, 1, 1, 23}, false},     // every field smaller
  };
  for (const Case &c : cases) {
    EXPECT_EQ(rtc_alarm_time_ok(now, c.request), c.accepted)
        << c.request.years_since_2000 << "-" << c.request.month << "-" << c.request.day << " "
        << c.request.hour << ":" << c.request.minute << ":" << c.request.second;
  }
}

}  // namespace
