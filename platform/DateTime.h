#pragma once

// Days since 1899-12-30, the time of day as the fraction; local time.
using TDateTime = double;

// The host's local clock now.
TDateTime Now();

// Days since 1899-12-30 for a civil date (proleptic Gregorian).
int DaysSince18991230(int year, int month, int day);
