// The demo's two outputs: its own narrative on the terminal, and the driver's console lines
// (everything the process prints on stdout and stderr, with printf, puts and the like) in a
// log file, whose path and line counts the demo shows at the end.
#pragma once

#include <stdio.h>

#include <string>

namespace demo {

// Points stdout and stderr at the log file at `path` (created, or emptied) and keeps the
// terminal for the narrative. An empty text, or why it could not (nothing is changed then).
std::string divert_console(const std::string &path);

// Prints a piece of the narrative (a printf format) on the terminal.
void say(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The narrative's stream, for reports that print to a FILE *; stdout until divert_console.
FILE *narrative();

// Prints where the driver's lines went and how many there were, with the slow-step reports
// among them ("recvmmsg longtime", ...) counted by kind.
void report_console_log();

}  // namespace demo
