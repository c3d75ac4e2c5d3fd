#pragma once

// Threads one process may use for a codec: the online cores, no more than MINITOLUMI_THREADS
// when that holds a positive number (the batch driver gives each worker its share that way).
// `limit`: the variable's value, or null.
unsigned ThreadBudget(const char* limit, unsigned onlineCores);
// The same, read from this process's environment and cores.
unsigned ProcessThreadBudget();
