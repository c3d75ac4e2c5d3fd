#pragma once

// Makes the framework and every system filter creatable through CoCreateInstance and known to the
// mapper and the device enumerator. Every process calls it once before it uses the framework
// (the program, the registration tool, tests); calling it again does nothing.
void InstallSystemFilters();
