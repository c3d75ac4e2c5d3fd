#pragma once

// When the X server goes away under the program (the session ends), the display's libraries end
// the process with exit(), which runs the process's destructors while its streaming and progress
// threads still work with what they free (the toolkit's painting among it). The program ends at
// once instead, with the same exit code 1.

// Ends the process so. Any thread.
[[noreturn]] void EndForLostDisplay();

// Has Xlib end the process so when it loses the server, and SIGPIPE ignored so that a write to the
// lost server reaches it. UI thread, once the application is on X.
void EndProcessWhenTheDisplayIsLost();
