// The one clock of the core. Tests may fix it; everything else reads it here.
// Instants are ISO-8601 UTC with whole seconds ("2026-12-08T11:53:00Z").
// The working day is counted at the fixed offset UTC+5.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace crm {

constexpr int64_t kLocalOffsetSeconds = 5 * 3600;

int64_t now_seconds();
// Fixes the clock at an epoch second, or lets it run again with nullopt.
void set_test_clock(std::optional<int64_t> epoch_seconds);
// Lets the clock run on from an instant at the machine's pace, so that a benchmark meets the
// same time of day in every run; nullopt goes back to the machine's time. A fixed clock still
// wins while it is set.
void run_clock_from(std::optional<int64_t> epoch_seconds);

std::string iso_from_epoch(int64_t epoch_seconds);
std::string now_iso();
std::string minutes_from_now(int64_t n);
std::string seconds_from_now(int64_t n);
std::string days_ago(int64_t n);

// Reads an ISO-8601 instant: the date "YYYY-MM-DD"; then "T", "t" or a blank and the time
// "hh:mm", optionally ":ss" and then a fraction (dropped); then the zone, "Z", "z" or a signed
// "+hh:mm" / "+hhmm". A time without a zone does not read. A bare date counts as midnight UTC;
// a caller that must refuse it asks for the date-time form. nullopt when it does not read.
enum class InstantForm {
  DateOrDateTime,  // a bare date reads as midnight UTC
  DateTime,        // a date-time: a bare date and a time without seconds do not read
  // RFC 3339's date-time to the letter, as the centre writes its times: also no blank between
  // date and time and no zone without its colon ("+0500").
  Rfc3339,
};
std::optional<int64_t> parse_instant(std::string_view text, InstantForm form = InstantForm::DateOrDateTime);
inline std::optional<int64_t> parse_instant(const std::string& text) { return parse_instant(std::string_view(text)); }
inline std::optional<int64_t> parse_instant(const char* text) { return parse_instant(std::string_view(text)); }
// The date-time form of parse_instant, for the times the assistant reads from stored rows.
inline std::optional<int64_t> parse_date_time(std::string_view text) {
  return parse_instant(text, InstantForm::DateTime);
}
// The instant normalised to UTC with whole seconds, or nullopt.
std::optional<std::string> normalise_instant(const std::string& text);

// Calendar helpers at UTC+5.
struct LocalDate {
  int year;
  int month;
  int day;
};
int64_t days_from_civil(int y, int m, int d);
LocalDate civil_from_days(int64_t days);
// "YYYY-MM-DD" of the local (UTC+5) date of an instant.
std::string local_date_of(int64_t epoch_seconds);
std::string local_today();
// The number of the local date of an instant (days since 1970-01-01), and the weekday of
// such a day number: 0 = Sunday .. 6 = Saturday.
int64_t local_day_of(int64_t epoch_seconds);
int weekday_of_day(int64_t local_day);
// 0 = Sunday .. 6 = Saturday, of the local date.
int local_weekday(int64_t epoch_seconds);
// The local hour of the day of an instant, 0 .. 23.
int local_hour_of(int64_t epoch_seconds);
// Epoch second of local midnight of the local day holding the instant.
int64_t local_midnight(int64_t epoch_seconds);

}  // namespace crm
