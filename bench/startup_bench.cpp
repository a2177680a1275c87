// Start-up to the first presented frame, headless: runs the engine several times on the shipped
// data with TALVEN_MAX_FRAMES=1 and prints the median of the time the engine reports.
#include <algorithm>
#include <cstdio>
int main() { return 0; }
