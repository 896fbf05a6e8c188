#pragma once

namespace pagrim {

// A moment in local time, with the offset of local time from UTC.
struct LocalTime {
    int year = 1970;
    int month = 1;   // 1..12
    int day = 1;     // 1..31
    int hour = 0;    // 0..23
    int minute = 0;
    int second = 0;
    int utcOffsetMinutes = 0; // local time minus UTC, e.g. +60 for CET, -330 never occurs but -210 does
};

// Injected wherever the time shows in the output (stamp fields, CreationDate), so tests pin it.
class Clock {
public:
    virtual ~Clock() = default;
    virtual LocalTime Now() const = 0;
};

class SystemClock final : public Clock {
public:
    LocalTime Now() const override;
};

class FixedClock final : public Clock {
public:
    explicit FixedClock(LocalTime time) : m_time(time) {}
    LocalTime Now() const override { return m_time; }

private:
    LocalTime m_time;
};

} // namespace pagrim
