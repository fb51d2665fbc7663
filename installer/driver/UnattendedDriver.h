#pragma once
// Working mode 1: one non-interactive run whose whole request comes from
// Options (commands, legacy options, rc file).
namespace driver {

// Answers the catalog queries with their listings and records the
// customer-feedback choices; every query ends the run through
// exitWithSuccess, failures leave as exceptions for the entry's handlers.
void work_unattended();

}  // namespace driver
