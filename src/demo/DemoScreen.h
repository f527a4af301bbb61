// The demo's To field: a terminal screen that shows address suggestions as the user types, and a
// line mode for piped input. Both run on the page's thread and call the page only from there.
#pragma once

#include <cstdio>

namespace qab {

class DemoPage;

struct DemoOptions {
  // How long the screen waits for a key before it pumps the page again.
  int keyWaitMs = 50;
  // How long the line mode waits for the address book before it reads its input anyway.
  long loadWaitMs = 120000;
  // Where the line mode reports a load that failed or did not end, and the screen a failure.
  FILE* err = stderr;
};

// Runs the To field on the terminal of standard input and output until the user leaves (Esc with
// no suggestion list open, Ctrl-C or Ctrl-D: result 0) or a SIGINT, SIGTERM or SIGHUP arrives
// (result 128 plus the signal's number). Result 1, with a message on options.err, when the
// terminal cannot be set up or the screen fails. On every way out the terminal is left as it was
// found, the previous signal handlers and character locale are back, and page.onEvent is restored.
int RunDemoScreen(DemoPage& page, const DemoOptions& options = DemoOptions());

// False when the terminal that TERM names is known but cannot move the cursor (TERM=dumb, a
// printing terminal): the screen cannot be drawn there. True otherwise, also for a TERM the
// terminal database does not know (the screen then says so).
bool TerminalCanDrawScreen();

// The line mode: pumps the page until its address book is ready or its load failed (at most
// options.loadWaitMs), then takes each line of in as the To field's text and writes to out the
// suggestions for its last item (one per line, at most 1000), then "flags: " with the
// in-address-book flags and "processed: " with the processed list of the whole line ("flags:" and
// "processed:" alone when the control answers nothing, "flags: none: REASON" when it refuses the
// list). Control characters in what it writes
// become "?". Result 0 at the end of input when the address book was ready; 1 when its load failed
// or did not end in time (the lines are answered all the same, and the reason goes to
// options.err).
int RunDemoLines(DemoPage& page, FILE* in, FILE* out, const DemoOptions& options = DemoOptions());

}  // namespace qab
