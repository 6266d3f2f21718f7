/*
 * Supplies the current time and converts between epoch seconds, calendar dates and ISO text. The
 * current instant comes from atomics: a fixed value while one is set, else the machine's time plus
 * a shift. Formatting and parsing rest on days_from_civil and its inverse civil_from_days, which
 * count days from 1970-01-01 in whole numbers. The local helpers add the fixed offset before they
 * divide into days, so their day starts at local midnight.
 */
#include "db/clock.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "db/error.h"

namespace crm {

namespace {
std::atomic<bool> g_fixed{false};
// Read only while g_fixed is true; clearing the flag leaves the last value here.
std::atomic<int64_t> g_fixed_at{0};
// Nanoseconds added to the machine's time while the clock is not fixed (run_clock_from): to
// the nanosecond, so that the instant it was started from lasts a whole second.
std::atomic<int64_t> g_shift_ns{0};

int64_t machine_nanoseconds() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

// Rounds down where plain division rounds toward zero, so that instants before 1970 fall in the
// right day: floor_div(-1, 86400) is -1, not 0.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
}  // namespace

ApiError io_error_text(int errnum) { return internal_error(std::strerror(errnum)); }

int64_t now_seconds() {
  if (g_fixed.load()) return g_fixed_at.load();
  return floor_div(machine_nanoseconds() + g_shift_ns.load(), 1000000000);
}

void run_clock_from(std::optional<int64_t> epoch_seconds) {
  // Nanoseconds in 64 bits reach about 292 years either side of 1970, which bounds the instants
  // this can take.
  g_shift_ns.store(epoch_seconds ? *epoch_seconds * 1000000000 - machine_nanoseconds() : 0);
}

void set_test_clock(std::optional<int64_t> epoch_seconds) {
  if (epoch_seconds) {
    // The instant is stored before the flag, so a reader that sees the flag newly set does not get
    // an older instant with it.
    g_fixed_at.store(*epoch_seconds);
    g_fixed.store(true);
  } else {
    g_fixed.store(false);
  }
}

int64_t days_from_civil(int y, int m, int d) {
  // Years are counted from March, which puts the leap day at the very end of a year; January and
  // February belong to the year before.
  y -= m <= 2;
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;
  // Day of the March-based year, from 0: 1 March gives 2 / 5 = 0 and 1 April gives (153 + 2) / 5 =
  // 31.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. 1970-01-01 is day 135080 of era 4, and 4 * 146097 +
  // 135080 = 719468, so it comes out as 0.
  return era * 146097 + doe - 719468;
}

LocalDate civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing, so that the last day of a four-year cycle stays in
  // its fourth year: day 1460 gives 1459 / 365 = 3, not 4.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month counted from March = 0: day 30 gives 152 / 153 = 0, still March, and day 31 gives 157 /
  // 153 = 1, April.
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {static_cast<int>(y + (m <= 2)), m, d};
}

std::string iso_from_epoch(int64_t t) {
  const int64_t days = floor_div(t, 86400);
  const int64_t rem = t - days * 86400;
  const LocalDate c = civil_from_days(days);
  const int hour = static_cast<int>(rem / 3600), minute = static_cast<int>(rem / 60 % 60),
            second = static_cast<int>(rem % 60);
  // The fixed buffer has room for exactly four year digits; years outside that range take the
  // formatted print below.
  if (c.year >= 0 && c.year <= 9999) {
    // Written digit by digit: every event and timeline entry takes one, a formatted print costs ten times more.
    char buf[] = "0000-00-00T00:00:00Z";
    auto two = [&](int at, int v) {
      buf[at] = static_cast<char>('0' + v / 10);
      buf[at + 1] = static_cast<char>('0' + v % 10);
    };
    two(0, c.year / 100);
    two(2, c.year % 100);
    two(5, c.month);
    two(8, c.day);
    two(11, hour);
    two(14, minute);
    two(17, second);
    return std::string(buf, sizeof buf - 1);
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", c.year, c.month, c.day, hour, minute, second);
  return buf;
}

std::string now_iso() { return iso_from_epoch(now_seconds()); }
std::string minutes_from_now(int64_t n) { return iso_from_epoch(now_seconds() + n * 60); }
std::string seconds_from_now(int64_t n) { return iso_from_epoch(now_seconds() + n); }
std::string days_ago(int64_t n) { return iso_from_epoch(now_seconds() - n * 86400); }

namespace {
// Moves i and sets out only when all n characters are digits; on failure both keep their values.
bool read_digits(std::string_view s, size_t& i, size_t n, int& out) {
  if (i + n > s.size()) return false;
  int v = 0;
  for (size_t k = 0; k < n; ++k) {
    const char c = s[i + k];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  i += n;
  out = v;
  return true;
}
bool expect(std::string_view s, size_t& i, char c) {
  if (i < s.size() && s[i] == c) {
    ++i;
    return true;
  }
  return false;
}

bool valid_date(int y, int mo, int d) {
  if (mo < 1 || mo > 12 || d < 1) return false;
  static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= mdays[mo - 1] + (mo == 2 && leap ? 1 : 0);
}

// The form every instant is stored in, "YYYY-MM-DDTHH:MM:SSZ", read in one pass; nullopt
// for any other text, which the general reader then takes.
std::optional<int64_t> parse_stored_form(std::string_view s) {
  if (s.size() != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' || s[19] != 'Z')
    return std::nullopt;
  auto num = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t k = at; k < at + n; ++k) {
      // A character below '0' wraps round to a large unsigned value, so the one comparison refuses
      // both sides of the digit range.
      const unsigned digit = static_cast<unsigned char>(s[k]) - unsigned{'0'};
      if (digit > 9) return -1;
      v = v * 10 + static_cast<int>(digit);
    }
    return v;
  };
  const int y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), se = num(17, 2);
  if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || se < 0) return std::nullopt;
  if (!valid_date(y, mo, d) || h > 23 || mi > 59 || se > 59) return std::nullopt;
  return days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se;
}
}  // namespace

std::optional<int64_t> parse_instant(std::string_view s, InstantForm form) {
  // The stored form satisfies every InstantForm, so the quick reader may answer before the form is
  // looked at.
  if (auto t = parse_stored_form(s)) return t;
  const bool date_time = form != InstantForm::DateOrDateTime;
  const bool strict = form == InstantForm::Rfc3339;
  size_t i = 0;
  int y, mo, d, h = 0, mi = 0, se = 0;
  if (!read_digits(s, i, 4, y) || !expect(s, i, '-') || !read_digits(s, i, 2, mo) || !expect(s, i, '-') ||
      !read_digits(s, i, 2, d))
    return std::nullopt;
  if (!valid_date(y, mo, d)) return std::nullopt;
  int64_t offset = 0;
  if (i == s.size()) {
    if (date_time) return std::nullopt;
    return days_from_civil(y, mo, d) * 86400;
  }
  if (s[i] != 'T' && s[i] != 't' && (strict || s[i] != ' ')) return std::nullopt;
  ++i;
  if (!read_digits(s, i, 2, h) || !expect(s, i, ':') || !read_digits(s, i, 2, mi)) return std::nullopt;
  bool has_seconds = false;
  if (expect(s, i, ':')) {
    if (!read_digits(s, i, 2, se)) return std::nullopt;
    has_seconds = true;
    if (expect(s, i, '.')) {
      size_t start = i;
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
      if (i == start) return std::nullopt;
    }
  }
  if (date_time && !has_seconds) return std::nullopt;
  if (h > 23 || mi > 59 || se > 59) return std::nullopt;
  if (i == s.size()) return std::nullopt;  // an instant without a zone is not an instant
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    const int sign = s[i] == '-' ? -1 : 1;
    ++i;
    int oh, om = 0;
    if (!read_digits(s, i, 2, oh)) return std::nullopt;
    // A colon is consumed when there is one; its absence matters only in the strict form.
    if (!expect(s, i, ':') && strict) return std::nullopt;
    if (!read_digits(s, i, 2, om)) return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // The time was written in its own zone, so the offset is taken away: 17:00+05:00 becomes 12:00Z.
  return days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se - offset;
}

std::optional<std::string> normalise_instant(const std::string& text) {
  auto t = parse_instant(text);
  if (!t) return std::nullopt;
  return iso_from_epoch(*t);
}

std::string local_date_of(int64_t t) {
  const LocalDate c = civil_from_days(floor_div(t + kLocalOffsetSeconds, 86400));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", c.year, c.month, c.day);
  return buf;
}
std::string local_today() { return local_date_of(now_seconds()); }

// Adding the offset first moves the day's boundary: 20:00Z is already 01:00 of the next local day.
int64_t local_day_of(int64_t t) { return floor_div(t + kLocalOffsetSeconds, 86400); }

// 1970-01-01 was a Thursday (4).
int weekday_of_day(int64_t day) { return static_cast<int>(((day % 7) + 11) % 7); }

int local_weekday(int64_t t) { return weekday_of_day(local_day_of(t)); }

int local_hour_of(int64_t t) { return static_cast<int>((t - local_midnight(t)) / 3600); }

// The local day's start is turned back into UTC: instant 0 lies in local day 0, which began at
// -18000, 19:00Z the evening before.
int64_t local_midnight(int64_t t) { return local_day_of(t) * 86400 - kLocalOffsetSeconds; }

}  // namespace crm
